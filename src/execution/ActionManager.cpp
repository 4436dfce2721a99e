/*
 * Chooses what a selection offers and which executor runs a chosen action. The shared instance is
 * built once over the shared settings store and the standard environment, and each executor made
 * gets its own copy of that environment.
 */
#include "execution/ActionManager.h"

#include "execution/DirectActionExecutor.h"
#include "execution/NonGenerativeActionExecutor.h"
#include "execution/PreviewActionExecutor.h"
#include "settings/SettingsManager.h"

namespace penwhisk {

ActionManager& ActionManager::shared() {
  // The instance is never destroyed, so every reference handed out stays valid until the process
  // exits.
  static ActionManager* instance =
      new ActionManager(SettingsManager::shared(), ExecutionEnvironment::standard());
  return *instance;
}

ActionManager::ActionManager(SettingsManager& settings, ExecutionEnvironment environment)
    : m_settings(settings), m_environment(std::move(environment)) {}

std::vector<Action> ActionManager::actions(const std::string& selectedText) const {
  if (selectedText.empty()) {
    return {};
  }
  return m_settings.rewriteActions();
}

std::shared_ptr<ActionExecutor> ActionManager::makeExecutor(
    const Action& action, const CursorInfo& cursorInfo, const std::optional<std::string>& userInput,
    OverlayPanels* windowManager) const {
  // Only the non-generative executor receives the overlay panels. The preview setting is read at
  // each call, so a change applies to the next executor made.
  if (!action.generatesText) {
    return std::make_shared<NonGenerativeActionExecutor>(action, cursorInfo, userInput,
                                                         windowManager, m_environment);
  }
  if (m_settings.isGenerationPreviewEnabled()) {
    return std::make_shared<PreviewActionExecutor>(action, cursorInfo, userInput, m_environment);
  }
  return std::make_shared<DirectActionExecutor>(action, cursorInfo, userInput, m_environment);
}

}  // namespace penwhisk
