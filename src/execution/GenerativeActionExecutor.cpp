/*
 * Turns an action's prompt template into a finished prompt and streams the language model's
 * answer, tracking which run each callback belongs to. Each run has a number (m_run) and a QObject
 * context. dropRun, which beginRun and cancel go through, bumps the number and destroys the
 * context, so older callbacks stop changing the status and the model's stream read on that context
 * is let go. streamGeneratedText bakes the prompt on a background thread, then asks the model on
 * the main thread, checking there that its run is still current.
 */
#include "execution/GenerativeActionExecutor.h"

#include <QPointer>
#include <exception>

#include "base/Logger.h"
#include "execution/AppName.h"
#include "execution/FailureCause.h"
#include "execution/MainThread.h"

namespace penwhisk {
namespace {

// Every occurrence, left to right; inserted text is not searched again.
void replaceAll(std::string& text, std::string_view tag, std::string_view value) {
  // The result is built in a copy, so inserted text is never scanned; e.g. "a{{x}}b" with tag
  // "{{x}}" and value "Y" appends "a" and "Y", sets from to 6, then appends "b", giving "aYb".
  // With no match, from stays 0 and the text is left as is, without the copy.
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, from)) {
    out.append(text, from, at - from);
    out.append(value);
    from = at + tag.size();
  }
  if (from == 0) {
    return;
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string GenerativeActionExecutor::inputValue(
    const std::optional<std::string>& typedInput) const {
  const std::optional<std::string>& value =
      action().inputType == ActionInputType::textSelection ? cursorInfo().selectedText : typedInput;
  return value.value_or("");
}

std::string GenerativeActionExecutor::userInputBlock() const {
  return userInputBlock(userInput());
}

std::string GenerativeActionExecutor::userInputBlock(
    const std::optional<std::string>& typedInput) const {
  return "Here is the user's input, which contains the idea they want you to express or the "
         "prompt they want you to address:\n\n<user_input>\n" +
         inputValue(typedInput) + "\n</user_input>";
}

std::string GenerativeActionExecutor::bakePrompt(const std::string& promptTemplate) const {
  return bakePrompt(promptTemplate, userInput());
}

std::string GenerativeActionExecutor::bakePrompt(
    const std::string& promptTemplate, const std::optional<std::string>& typedInput) const {
  // Each step below scans the whole prompt, text inserted by earlier steps included, and
  // {{user_input}} is filled last.
  std::string prompt = promptTemplate;
  const CursorInfo& info = cursorInfo();

  std::optional<std::string> context;
  if (action().requiresContext) {
    context = info.formattedContext();
  }
  // With a context, {{text_selected}} stays as written; without one (not required, or
  // formattedContext gave nothing), {{context}} does.
  if (context) {
    replaceAll(prompt, "{{context}}", *context);
  } else {
    replaceAll(prompt, "{{text_selected}}", info.selectedText.value_or("No text selected"));
  }

  // Checked first so the application name is only looked up when the tag is there.
  if (prompt.find("{{app_name}}") != std::string::npos) {
    replaceAll(prompt, "{{app_name}}",
               info.appBundleIdentifier
                   ? appName(*info.appBundleIdentifier, environment().workspace)
                   : std::string("Unknown App"));
  }

  if (prompt.find("{{current_time}}") != std::string::npos) {
    // The environment's clock when it has one, otherwise the system clock; formatted as
    // year/month/day and 24-hour time.
    const QDateTime now = environment().now ? environment().now() : QDateTime::currentDateTime();
    replaceAll(prompt, "{{current_time}}", now.toString("yyyy/MM/dd HH:mm").toStdString());
  }

  if (prompt.find("{{user_input}}") != std::string::npos) {
    replaceAll(prompt, "{{user_input}}", inputValue(typedInput));
  } else {
    // A template without the tag still gets the input, appended after a blank line.
    prompt += "\n\n" + userInputBlock(typedInput);
  }

  logger().info("contextualPrompt: " + prompt);
  return prompt;
}

void GenerativeActionExecutor::beginRun() {
  dropRun();
  m_runContext = std::make_unique<QObject>();
}

void GenerativeActionExecutor::dropRun() {
  // Bumping the number makes every callback holding the old one fail isCurrentRun.
  ++m_run;
  // Destroying the context lets go of every stream consumed on it.
  m_runContext.reset();
}

void GenerativeActionExecutor::cancel() {
  if (!m_runContext) {
    return;
  }
  dropRun();
  // A run that already completed or failed keeps its status.
  if (generationStatus().kind() == GenerationStatus::Kind::generating) {
    logger().info("Run of \"" + action().name + "\" cancelled");
    setGenerationStatus(GenerationStatus::failed(cancelledError()));
  }
}

void GenerativeActionExecutor::logFailure(const ProviderError& error) const {
  logger().error("Run of \"" + action().name + "\" failed: " + failureCause(error));
}

TextStream GenerativeActionExecutor::streamGeneratedText() {
  auto [stream, producer] = TextStream::make();
  auto self = sharedAs<GenerativeActionExecutor>();
  if (!m_runContext) {
    m_runContext = std::make_unique<QObject>();
  }
  const std::uint64_t run = m_run;
  // The QPointer turns null once dropRun destroys the context.
  const QPointer<QObject> context = m_runContext.get();
  // typedInput is copied now, so baking sees the input as it was when the run started.
  runInBackground([self, producer, run, context, typedInput = userInput()] {
    runOnMainThread([self, run] {
      if (self->isCurrentRun(run)) {
        self->setGenerationStatus(GenerationStatus::generating());
      }
    });
    std::string prompt;
    try {
      prompt = self->bakePrompt(self->action().systemPrompt, typedInput);
    } catch (const std::exception& e) {
      // A fault while baking ends the run as a failure instead of ending the process.
      ProviderError error("Penwhisk.ExecutionError", 1, e.what());
      self->logFailure(error);
      producer.finish(std::move(error));
      return;
    }
    runOnMainThread([self, producer, run, context, prompt = std::move(prompt)] {
      // Catches a run cancelled (context gone) or replaced (newer number) while its prompt was
      // baked.
      if (!context || !self->isCurrentRun(run)) {
        // The run ended while its prompt was baked: nothing is asked.
        producer.finish(cancelledError());
        return;
      }
      TextStream source = self->environment().generateStream("", prompt);
      // Pieces go to the reader whatever the run; only logging and the status change are limited
      // to the current run. An error ends the stream and leaves the status as it is.
      source.consume(
          context.data(), [producer](std::string piece) { producer.yield(std::move(piece)); },
          [self, producer, run](std::optional<ProviderError> error) {
            if (error) {
              if (self->isCurrentRun(run)) {
                self->logFailure(*error);
              }
              producer.finish(std::move(*error));
              return;
            }
            producer.finish();
            if (self->isCurrentRun(run)) {
              self->setGenerationStatus(GenerationStatus::completed());
            }
          });
    });
  });
  return stream;
}

}  // namespace penwhisk
