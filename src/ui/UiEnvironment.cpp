/*
 * Fills a UiEnvironment with non-owning pointers to the process-wide managers, the global shortcut
 * and the platform workspace, plus the autostart and application folders. It is returned by value,
 * so copies share the same objects.
 */
#include "ui/UiEnvironment.h"

#include "llm/LLMManager.h"
#include "platform/GlobalShortcut.h"
#include "platform/PlatformServices.h"
#include "settings/SettingsManager.h"
#include "settings/state/OnboardingManager.h"
#include "settings/state/PermissionManager.h"
#include "ui/DesktopEntries.h"
#include "ui/LaunchAtLogin.h"

namespace penwhisk {

UiEnvironment UiEnvironment::shared() {
  UiEnvironment environment;
  environment.settings = &SettingsManager::shared();
  environment.permission = &PermissionManager::shared();
  environment.onboarding = &OnboardingManager::shared();
  environment.llm = &LLMManager::shared();
  environment.shortcut = &invokeCursorMenu();
  environment.workspace = platformServices().workspace;
  environment.autostartDir = LaunchAtLogin::defaultAutostartDir();
  environment.applicationDirs = defaultApplicationDirs();
  return environment;
}

}  // namespace penwhisk
