/*
 * Drives the preview flow. `execute` streams a provider's answer into m_generatedText and
 * announces it each time it grows, while insertText, showAnswer, showFailure and reset act on the
 * same text and status. Each run is tagged through beginRun and currentRun, and the stream
 * callbacks apply pieces and status only while isCurrentRun holds for the run they were started
 * with. Callbacks hold a shared pointer to the executor, which keeps it alive until the stream
 * finishes or the insertion ends.
 */
#include "execution/PreviewActionExecutor.h"

#include "base/Logger.h"
#include "capture/AttributeReader.h"
#include "execution/MainThread.h"
#include "execution/Markdown.h"

namespace penwhisk {

PreviewActionExecutor::PreviewActionExecutor(Action action, CursorInfo cursorInfo,
                                             std::optional<std::string> userInput,
                                             ExecutionEnvironment environment)
    : GenerativeActionExecutor(std::move(action), std::move(cursorInfo), std::move(userInput),
                               std::move(environment)) {}

void PreviewActionExecutor::setGeneratedText(std::string value) {
  m_generatedText = std::move(value);
  emit generatedTextChanged(m_generatedText);
}

void PreviewActionExecutor::execute(Completion done) {
  // A second execute during generation leaves the running stream alone but still calls done at
  // once, so a caller waiting on it is not left hanging.
  if (generationStatus().kind() == GenerationStatus::Kind::generating) {
    if (done) {
      done();
    }
    return;
  }
  // beginRun comes first, so the run number captured below and the cleared text both belong to
  // this run.
  beginRun();
  setGenerationStatus(GenerationStatus::generating());
  setGeneratedText("");

  auto self = sharedAs<PreviewActionExecutor>();
  const std::uint64_t run = currentRun();
  TextStream stream = streamGeneratedText();
  stream.consume(
      runContext(),
      [self, run](std::string piece) {
        // Pieces from a run that is no longer current are dropped. Appending in place keeps one
        // growing text, and each append announces the whole text so far.
        if (self->isCurrentRun(run)) {
          self->m_generatedText += piece;
          emit self->generatedTextChanged(self->m_generatedText);
        }
      },
      [self, run, done = std::move(done)](std::optional<ProviderError> error) {
        // Only the current run may set the final status, but done runs for every run, superseded
        // ones included.
        if (self->isCurrentRun(run)) {
          self->setGenerationStatus(error ? GenerationStatus::failed(std::move(*error))
                                          : GenerationStatus::completed());
        }
        if (done) {
          done();
        }
      });
}

void PreviewActionExecutor::insertText(std::optional<std::string> text,
                                       ExecutionEnvironment::InsertionDone done) {
  const ElementRef element = cursorInfo().focusedElement;
  // Without a focused element in the snapshot, done is never called.
  if (!element) {
    return;
  }
  auto self = sharedAs<PreviewActionExecutor>();
  runOnMainThread([self, element, text = std::move(text), done = std::move(done)] {
    // The text is read on the main thread, where setGeneratedText runs, so an absent argument
    // takes the text shown when the insertion starts.
    const std::string plain = text.value_or(self->m_generatedText);
    if (plain.empty()) {
      // Nothing to insert: the target, its selection and caret stay as they are.
      if (done) {
        done(InsertionOutcome::inserted);
      }
      return;
    }
    // The insertion holds the executor until it has ended.
    auto finished = [self, done](InsertionOutcome outcome) {
      if (done) {
        done(outcome);
      }
    };
    // Text that markdownAttributedString does not turn into attributed text goes in as plain text.
    if (const std::optional<AttributedText> attributed = markdownAttributedString(plain)) {
      // What goes into a password field is never logged.
      if (!isPasswordField(element)) {
        logger().info("origin: " + plain);
        logger().info("attributesString: " + attributed->description());
      }
      self->environment().insertAttributedText(*attributed, element, finished);
    } else {
      self->environment().insertText(plain, element, finished);
    }
  });
}

void PreviewActionExecutor::showAnswer(std::string text) {
  // beginRun is called before the text is set, so an older stream's later pieces and status fail
  // their isCurrentRun check and cannot overwrite this answer.
  beginRun();
  setGeneratedText(std::move(text));
  setGenerationStatus(GenerationStatus::completed());
}

void PreviewActionExecutor::showFailure(ProviderError error) {
  beginRun();
  setGeneratedText("");
  setGenerationStatus(GenerationStatus::failed(std::move(error)));
}

void PreviewActionExecutor::reset() {
  // The run's stream is let go of now, which closes its connection; the state follows.
  dropRun();
  auto self = sharedAs<PreviewActionExecutor>();
  // The clearing is queued because setGeneratedText must run on the main thread; dropRun is
  // repeated there, after any work already queued.
  runOnMainThread([self] {
    self->dropRun();
    self->setGeneratedText("");
    self->setGenerationStatus(GenerationStatus::notStarted());
  });
}

}  // namespace penwhisk
