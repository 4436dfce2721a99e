#pragma once

#include <QString>
#include <string>
#include <vector>

namespace penwhisk {

class SettingsManager;
class PermissionManager;
class OnboardingManager;
class LLMManager;
class GlobalShortcut;
class Workspace;

/// What the Settings window and the first-run window work on. The program uses the shared
/// instances; tests build their own on fakes.
struct UiEnvironment {
  SettingsManager* settings = nullptr;
  PermissionManager* permission = nullptr;
  OnboardingManager* onboarding = nullptr;
  LLMManager* llm = nullptr;
  GlobalShortcut* shortcut = nullptr;
  const Workspace* workspace = nullptr;
  /// Folder of the XDG autostart entries ("~/.config/autostart").
  QString autostartDir;
  /// The "applications" folders searched for installed applications, highest precedence first.
  std::vector<std::string> applicationDirs;

  /// The shared instances (created here when nothing did before, `LLMManager` with them) and
  /// the user's XDG folders.
  static UiEnvironment shared();
};

}  // namespace penwhisk
