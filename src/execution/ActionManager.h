#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "execution/ActionExecutor.h"
#include "execution/ExecutionEnvironment.h"
#include "execution/OverlayPanels.h"

namespace penwhisk {

class SettingsManager;

/// Which actions are offered for a selection, and the executor of a chosen action. Holds no
/// state between calls. Main thread.
class ActionManager final {
 public:
  /// The instance of the process, created on first use over the shared settings store.
  static ActionManager& shared();

  ActionManager(SettingsManager& settings, ExecutionEnvironment environment);

  /// The stored rewrite actions, in stored order and disabled ones included, for any
  /// non-empty text; none for the empty text.
  std::vector<Action> actions(const std::string& selectedText) const;

  /// A new, unstarted executor: preview or direct (by the preview setting of this moment) for
  /// an action that generates text, non-generative otherwise.
  std::shared_ptr<ActionExecutor> makeExecutor(const Action& action, const CursorInfo& cursorInfo,
                                               const std::optional<std::string>& userInput,
                                               OverlayPanels* windowManager) const;

 private:
  SettingsManager& m_settings;
  ExecutionEnvironment m_environment;
};

}  // namespace penwhisk
