/*
 * Runs a generative action without preview. Streamed pieces are appended to one shared string, and
 * when the stream ends the whole answer is pasted through the environment, kept unpasted, or
 * dropped with the stream's error. Each callback holds the executor through `self`, so it stays
 * alive until the completion has run. On each ending path `done`, when set, is called once.
 */
#include "execution/DirectActionExecutor.h"

#include <memory>

#include "platform/Pasteboard.h"

namespace penwhisk {

DirectActionExecutor::DirectActionExecutor(Action action, CursorInfo cursorInfo,
                                           std::optional<std::string> userInput,
                                           ExecutionEnvironment environment)
    : GenerativeActionExecutor(std::move(action), std::move(cursorInfo), std::move(userInput),
                               std::move(environment)) {}

void DirectActionExecutor::execute(Completion done) {
  beginRun();
  setGenerationStatus(GenerationStatus::generating());

  auto self = sharedAs<DirectActionExecutor>();
  // Shared so that both callbacks append to and read the same string after execute has returned.
  auto collected = std::make_shared<std::string>();
  TextStream stream = streamGeneratedText();
  stream.consume(
      runContext(), [collected](std::string piece) { *collected += piece; },
      [self, collected, done = std::move(done)](std::optional<ProviderError> error) mutable {
        if (error) {
          // Nothing is inserted; the pieces that did arrive are dropped.
          self->setGenerationStatus(GenerationStatus::failed(std::move(*error)));
          if (done) {
            done();
          }
          return;
        }
        // `m_offerAnswer` is read only at the stream's end, so a call to
        // offerAnswerInsteadOfPasting at any time before then takes effect. An empty answer still
        // goes on to insertGeneratedText, which changes nothing.
        if (self->m_offerAnswer && !collected->empty()) {
          // Pasted now, the answer would land in the middle of what the user typed meanwhile.
          self->keepAnswerNotInserted(*collected, typedMeanwhileError());
          if (done) {
            done();
          }
          return;
        }
        self->insertGeneratedText(
            *collected, [self, collected, done = std::move(done)](InsertionOutcome outcome) {
              // Only notInserted keeps the answer; any other outcome completes the run.
              if (outcome == InsertionOutcome::notInserted) {
                self->keepAnswerNotInserted(*collected, notInsertedError());
              } else {
                self->setGenerationStatus(GenerationStatus::completed());
              }
              if (done) {
                done();
              }
            });
      });
}

void DirectActionExecutor::offerAnswerInsteadOfPasting() {
  m_offerAnswer = true;
}

void DirectActionExecutor::keepAnswerNotInserted(const std::string& answer, ProviderError why) {
  // Stored before the status changes, so a listener reacting to the failure already finds the
  // answer.
  m_answerNotInserted = answer;
  logFailure(why);
  setGenerationStatus(GenerationStatus::failed(std::move(why)));
}

ProviderError DirectActionExecutor::typedMeanwhileError() {
  return ProviderError("Penwhisk.InsertionError", 2,
                       "The answer was not pasted: the text had been typed into meanwhile.");
}

ProviderError DirectActionExecutor::notInsertedError() {
  return ProviderError("Penwhisk.InsertionError", 1,
                       "The answer was not pasted: the application no longer had the focus.");
}

void DirectActionExecutor::insertGeneratedText(const std::string& text,
                                               ExecutionEnvironment::InsertionDone done) {
  if (text.empty()) {
    // An empty answer changes nothing: neither the target's selection nor the pasteboard.
    if (done) {
      done(InsertionOutcome::inserted);
    }
    return;
  }
  // Without a focused element, the answer replaces the pasteboard's contents and is reported
  // inserted, even when no pasteboard is set.
  const ElementRef element = cursorInfo().focusedElement;
  if (element) {
    environment().insertText(text, element, std::move(done));
    return;
  }
  if (Pasteboard* pasteboard = environment().pasteboard) {
    pasteboard->clearContents();
    pasteboard->setString(text);
  }
  if (done) {
    done(InsertionOutcome::inserted);
  }
}

}  // namespace penwhisk
