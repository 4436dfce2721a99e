#pragma once

#include <QIcon>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace penwhisk {

class Workspace;

/// The keys of a desktop entry's [Desktop Entry] group (the other groups are skipped).
class DesktopEntry final {
 public:
  static std::optional<DesktopEntry> read(const std::string& path);
  static DesktopEntry parse(const std::string& content);

  std::optional<std::string> value(const std::string& key) const;
  /// Name[lang_COUNTRY], Name[lang], then Name, for the process's message locale.
  std::optional<std::string> localizedValue(const std::string& key) const;
  bool hasMainGroup() const { return m_hasMainGroup; }

 private:
  std::map<std::string, std::string> m_keys;
  bool m_hasMainGroup = false;
};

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
