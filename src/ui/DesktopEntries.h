#pragma once

#include <QIcon>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "platform/DesktopEntryFile.h"

namespace penwhisk {

class Workspace;

/// One installed application as the blacklist's picker lists it.
struct InstalledApplication {
  std::string identifier;  // the desktop-entry id, the core's bundle identifier
  std::string name;
  std::string iconName;
  std::string path;
};

/// $XDG_DATA_HOME and each of $XDG_DATA_DIRS, then the flatpak exports, each with
/// "/applications"; duplicates removed.
std::vector<std::string> defaultApplicationDirs();

/// The desktop-entry id of the entry at `path` below the applications folder `dir`
/// ("kde4/kate.desktop" is "kde4-kate"); nothing when `path` is not an entry below `dir`.
std::optional<std::string> desktopEntryId(const std::string& dir, const std::string& path);

/// The applications of the entries in `dirs` that a launcher would show (Type=Application, not
/// NoDisplay or Hidden), the first entry of each id winning, sorted by name.
std::vector<InstalledApplication> installedApplications(const std::vector<std::string>& dirs);

/// The icon named by an entry's Icon key: an absolute file, a theme icon, or a file in the
/// hicolor theme or /usr/share/pixmaps. A null icon when none is found.
QIcon iconFromEntryName(const QString& iconName);

/// The icon of the application installed under `bundleIdentifier`, or nothing.
std::optional<QIcon> appIcon(const std::string& bundleIdentifier, const Workspace* workspace);

}  // namespace penwhisk
