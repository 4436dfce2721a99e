/*
 * Finds the applications installed through XDG desktop entries and the icons those entries name.
 * defaultApplicationDirs builds the ordered list of applications folders; installedApplications
 * walks them in that order, turns each entry's path into an id with desktopEntryId and lets the
 * first entry of each id win, so earlier folders take precedence. iconFromEntryName resolves an
 * entry's Icon value to a QIcon. appIcon joins these for one bundle identifier by asking the
 * Workspace for the entry's file. DesktopEntryFile does all parsing of entry files.
 */
#include "ui/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <set>

#include "platform/Workspace.h"

namespace penwhisk {

std::vector<std::string> defaultApplicationDirs() {
  std::vector<std::string> dataDirs;
  const QString home = QDir::homePath();
  const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored in favour of ~/.local/share. The user's folder is
  // pushed first, so its entries hide system entries of the same id.
  dataDirs.push_back((dataHome.startsWith('/') ? dataHome : home + "/.local/share").toStdString());
  QString systemDirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (systemDirs.isEmpty()) {
    // The default system folders when the variable is unset or empty.
    systemDirs = QStringLiteral("/usr/local/share:/usr/share");
  }
  for (const QString& dir : systemDirs.split(':', Qt::SkipEmptyParts)) {
    // Relative entries are dropped, as for XDG_DATA_HOME.
    if (dir.startsWith('/')) {
      dataDirs.push_back(dir.toStdString());
    }
  }
  // The flatpak export folders come after every system folder, so a system entry of the same id
  // wins over them.
  dataDirs.push_back((home + "/.local/share/flatpak/exports/share").toStdString());
  dataDirs.push_back("/var/lib/flatpak/exports/share");

  std::vector<std::string> result;
  std::set<std::string> seen;
  for (std::string dir : dataDirs) {
    // Trailing slashes are stripped (a lone "/" is kept) so that "/usr/share/" and "/usr/share"
    // both become "/usr/share/applications" and the set drops the second one.
    while (dir.size() > 1 && dir.back() == '/') {
      dir.pop_back();
    }
    dir += "/applications";
    // insert().second is false for a folder already listed, so each folder keeps its first,
    // highest-priority position.
    if (seen.insert(dir).second) {
      result.push_back(dir);
    }
  }
  return result;
}

std::optional<std::string> desktopEntryId(const std::string& dir, const std::string& path) {
  // The prefix ends in exactly one slash whether or not `dir` did.
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";
  const std::string suffix = ".desktop";
  // The path must be strictly longer than prefix plus ".desktop", so "<dir>/.desktop" yields no
  // id. It must also start with the prefix and end with the suffix.
  if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  // With dir "/usr/share/applications" and path "/usr/share/applications/kde4/kate.desktop", the
  // cut gives "kde4/kate" and the replace gives "kde4-kate".
  std::string id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

std::vector<InstalledApplication> installedApplications(const std::vector<std::string>& dirs) {
  std::vector<InstalledApplication> apps;
  std::set<std::string> seenIds;
  for (const std::string& dir : dirs) {
    QDirIterator it(QString::fromStdString(dir), {QStringLiteral("*.desktop")}, QDir::Files,
                    QDirIterator::Subdirectories);
    // The paths are collected and sorted first, so the winner among entries of one id inside one
    // folder does not depend on the iterator's order.
    std::vector<std::string> paths;
    while (it.hasNext()) {
      paths.push_back(it.next().toStdString());
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
      const auto id = desktopEntryId(dir, path);
      // A higher folder's entry of the same id hides the lower ones, also when it is hidden.
      if (!id || !seenIds.insert(*id).second) {
        continue;
      }
      // An entry that cannot be parsed is skipped only after its id is recorded, so it still hides
      // entries of that id in later folders.
      const auto entry = DesktopEntryFile::read(path);
      if (!entry || entry->value("Type") != "Application" || entry->value("NoDisplay") == "true" ||
          entry->value("Hidden") == "true") {
        continue;
      }
      // The name localized for the message locale falls back to the id, and a missing Icon key
      // becomes an empty icon name.
      apps.push_back(
          {*id, entry->localizedValue("Name", DesktopEntryFile::messageLocale()).value_or(*id),
           entry->value("Icon").value_or(""), path});
    }
  }
  // stable_sort keeps the folder-and-path order among names that compare equal ignoring case.
  std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) {
    return QString::fromStdString(a.name).compare(QString::fromStdString(b.name),
                                                  Qt::CaseInsensitive) < 0;
  });
  return apps;
}

QIcon iconFromEntryName(const QString& iconName) {
  if (iconName.isEmpty()) {
    return {};
  }
  // An absolute path is used only when the file exists. A missing file gives a null icon without
  // trying the theme.
  if (iconName.startsWith('/')) {
    return QFileInfo::exists(iconName) ? QIcon(iconName) : QIcon();
  }
  QIcon themed = QIcon::fromTheme(iconName);
  if (!themed.isNull()) {
    return themed;
  }
  // Without a desktop session Qt may know no icon theme: look in the places every theme falls
  // back to.
  static const char* const kSizes[] = {"scalable", "256x256", "128x128", "64x64", "48x48", "32x32"};
  // The search goes from scalable down to 32x32, .svg before .png, /usr/share before
  // /usr/local/share, and the first existing file wins. For "editor" the first candidate is
  // /usr/share/icons/hicolor/scalable/apps/editor.svg.
  for (const char* base : {"/usr/share/icons/hicolor/", "/usr/local/share/icons/hicolor/"}) {
    for (const char* size : kSizes) {
      for (const char* extension : {".svg", ".png"}) {
        const QString file = QString(base) + size + "/apps/" + iconName + extension;
        if (QFileInfo::exists(file)) {
          return QIcon(file);
        }
      }
    }
  }
  // The pixmaps folder is tried last, including .xpm.
  for (const char* extension : {".svg", ".png", ".xpm"}) {
    const QString file = "/usr/share/pixmaps/" + iconName + extension;
    if (QFileInfo::exists(file)) {
      return QIcon(file);
    }
  }
  return {};
}

std::optional<QIcon> appIcon(const std::string& bundleIdentifier, const Workspace* workspace) {
  if (workspace == nullptr) {
    return std::nullopt;
  }
  // Only the first location the workspace reports is read.
  const std::vector<std::string> urls = workspace->applicationURLs(bundleIdentifier);
  if (urls.empty()) {
    return std::nullopt;
  }
  const auto entry = DesktopEntryFile::read(urls.front());
  if (!entry) {
    return std::nullopt;
  }
  // A missing Icon key gives an empty name, which iconFromEntryName turns into a null icon and
  // this function into nothing.
  QIcon icon = iconFromEntryName(QString::fromStdString(entry->value("Icon").value_or("")));
  if (icon.isNull()) {
    return std::nullopt;
  }
  return icon;
}

}  // namespace penwhisk
