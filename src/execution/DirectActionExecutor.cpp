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
  auto collected = std::make_shared<std::string>();
  TextStream stream = streamGeneratedText();
  stream.consume(
      this, [collected](std::string piece) { *collected += piece; },
      [self, collected, done = std::move(done)](std::optional<ProviderError> error) mutable {
        if (error) {
          // Nothing is inserted; the pieces that did arrive are dropped.
          self->setGenerationStatus(GenerationStatus::failed(std::move(*error)));
          if (done) {
            done();
          }
          return;
        }
        self->insertGeneratedText(
            *collected, [self, collected, done = std::move(done)](InsertionOutcome outcome) {
              if (outcome == InsertionOutcome::notInserted) {
                self->m_answerNotInserted = *collected;
                self->setGenerationStatus(GenerationStatus::failed(notInsertedError()));
              } else {
                self->setGenerationStatus(GenerationStatus::completed());
              }
              if (done) {
                done();
              }
            });
      });
}

ProviderError DirectActionExecutor::notInsertedError() {
  return ProviderError("Penwhisk.InsertionError", 1,
                       "The answer was not pasted: the application no longer had the focus.");
}

void DirectActionExecutor::insertGeneratedText(const std::string& text,
                                               ExecutionEnvironment::InsertionDone done) {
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
