#pragma once

#include "execution/BaseActionExecutor.h"
#include "execution/OverlayPanels.h"

namespace penwhisk {

/// Runs an action that generates no text, chosen by its name: "Copy" puts the selected text on
/// the pasteboard, "Paste" inserts the pasteboard's text at the caret, any other name only
/// hides the panels. Runs once and never fails.
class NonGenerativeActionExecutor final : public BaseActionExecutor {
  Q_OBJECT

 public:
  NonGenerativeActionExecutor(Action action, CursorInfo cursorInfo,
                              std::optional<std::string> userInput, OverlayPanels* windowManager,
                              ExecutionEnvironment environment = ExecutionEnvironment::standard());

  OverlayPanels* windowManager() const { return m_windowManager; }

  void execute(Completion done = {}) override;

 private:
  OverlayPanels* const m_windowManager;
};

}  // namespace penwhisk
