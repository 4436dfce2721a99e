#include "execution/NonGenerativeActionExecutor.h"

#include "execution/MainThread.h"
#include "platform/Pasteboard.h"

namespace penwhisk {

NonGenerativeActionExecutor::NonGenerativeActionExecutor(Action action, CursorInfo cursorInfo,
                                                         std::optional<std::string> userInput,
                                                         OverlayPanels* windowManager,
                                                         ExecutionEnvironment environment)
    : BaseActionExecutor(std::move(action), std::move(cursorInfo), std::move(userInput),
                         std::move(environment)),
      m_windowManager(windowManager) {}

void NonGenerativeActionExecutor::execute(Completion done) {
  if (m_windowManager != nullptr) {
    m_windowManager->hideAllWindows();
  }
  setGenerationStatus(GenerationStatus::generating());

  // The pasteboard belongs to the main thread here (the clipboard of a GUI process), so the
  // look-ups run there too, as a later step of this run.
  auto self = sharedAs<NonGenerativeActionExecutor>();
  runOnMainThread([self, done = std::move(done)]() mutable {
    const auto finish = [self, done = std::move(done)] {
      self->setGenerationStatus(GenerationStatus::completed());
      if (done) {
        done();
      }
    };
    Pasteboard* pasteboard = self->environment().pasteboard;
    const std::string& name = self->action().name;
    if (name == "Copy" && pasteboard != nullptr) {
      pasteboard->clearContents();
      pasteboard->setString(self->cursorInfo().selectedText.value_or(""));
    } else if (name == "Paste" && pasteboard != nullptr && self->cursorInfo().focusedElement) {
      if (const std::optional<std::string> text = pasteboard->string()) {
        // Not pasted or pasted, the text stays on the pasteboard, where it came from.
        self->environment().insertText(*text, self->cursorInfo().focusedElement,
                                       [finish](InsertionOutcome) { finish(); });
        return;
      }
    }
    finish();
  });
}

}  // namespace penwhisk
