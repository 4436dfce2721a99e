#pragma once

#include <string>
#include <vector>

#include "platform/Workspace.h"

namespace penwhisk {

/// Installed applications found through their XDG desktop entries. An identifier is a
/// desktop-entry id: "org.gnome.gedit" is "org.gnome.gedit.desktop" in one of the
/// "applications" directories, and "kde4-kate" may also be "kde4/kate.desktop" there.
class DesktopEntryWorkspace final : public Workspace {
 public:
  /// Searches the "applications" directories of the user's XDG data dirs and flatpak exports.
  DesktopEntryWorkspace();
  /// Searches `applicationDirs` (each an "applications" directory), highest precedence first.
  explicit DesktopEntryWorkspace(std::vector<std::string> applicationDirs);

  /// $XDG_DATA_HOME (default ~/.local/share), each of $XDG_DATA_DIRS (default
  /// /usr/local/share:/usr/share), then the user's and the system's flatpak exports, each with
  /// "/applications" appended; duplicates removed.
  static std::vector<std::string> defaultApplicationDirs();

  /// The entries for the id, in precedence order. An entry with Hidden=true means the user
  /// deleted the application at that level: it hides itself and every lower entry.
  std::vector<std::string> applicationURLs(const std::string& bundleIdentifier) const override;

  const std::vector<std::string>& applicationDirs() const { return m_applicationDirs; }

 private:
  std::vector<std::string> m_applicationDirs;
};

}  // namespace penwhisk
