#include "ui/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/Workspace.h"

namespace penwhisk {

namespace {

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) {
    return {};
  }
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::string unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

std::string messageLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QByteArray value = qgetenv(name);
    if (!value.isEmpty()) {
      return value.toStdString();
    }
  }
  return {};
}

}  // namespace

std::optional<DesktopEntry> DesktopEntry::read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::ostringstream content;
  content << file.rdbuf();
  DesktopEntry entry = parse(content.str());
  if (!entry.m_hasMainGroup) {
    return std::nullopt;
  }
  return entry;
}

DesktopEntry DesktopEntry::parse(const std::string& content) {
  DesktopEntry entry;
  std::istringstream lines(content);
  std::string line;
  bool inMain = false;
  while (std::getline(lines, line)) {
    const std::string text = trim(line);
    if (text.empty() || text.front() == '#') {
      continue;
    }
    if (text.front() == '[') {
      inMain = text == "[Desktop Entry]";
      entry.m_hasMainGroup = entry.m_hasMainGroup || inMain;
      continue;
    }
    const auto equals = text.find('=');
    if (!inMain || equals == std::string::npos) {
      continue;
    }
    const std::string key = trim(text.substr(0, equals));
    // The first occurrence of a key counts, as in GLib's key files.
    entry.m_keys.emplace(key, unescape(trim(text.substr(equals + 1))));
  }
  return entry;
}

std::optional<std::string> DesktopEntry::value(const std::string& key) const {
  const auto it = m_keys.find(key);
  return it == m_keys.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> DesktopEntry::localizedValue(const std::string& key) const {
  std::string locale = messageLocale();
  locale = locale.substr(0, locale.find_first_of(".@"));
  const std::string language = locale.substr(0, locale.find('_'));
  for (const std::string& suffix : {locale, language}) {
    if (!suffix.empty() && suffix != "C" && suffix != "POSIX") {
      if (auto found = value(key + "[" + suffix + "]")) {
        return found;
      }
    }
  }
  return value(key);
}

std::vector<std::string> defaultApplicationDirs() {
  std::vector<std::string> dataDirs;
  const QString home = QDir::homePath();
  const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  dataDirs.push_back((dataHome.startsWith('/') ? dataHome : home + "/.local/share").toStdString());
  QString systemDirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (systemDirs.isEmpty()) {
    systemDirs = QStringLiteral("/usr/local/share:/usr/share");
  }
  for (const QString& dir : systemDirs.split(':', Qt::SkipEmptyParts)) {
    if (dir.startsWith('/')) {
      dataDirs.push_back(dir.toStdString());
    }
  }
  dataDirs.push_back((home + "/.local/share/flatpak/exports/share").toStdString());
  dataDirs.push_back("/var/lib/flatpak/exports/share");

  std::vector<std::string> result;
  std::set<std::string> seen;
  for (std::string dir : dataDirs) {
    while (dir.size() > 1 && dir.back() == '/') {
      dir.pop_back();
    }
    dir += "/applications";
    if (seen.insert(dir).second) {
      result.push_back(dir);
    }
  }
  return result;
}

std::optional<std::string> desktopEntryId(const std::string& dir, const std::string& path) {
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";
  const std::string suffix = ".desktop";
  if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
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
      const auto entry = DesktopEntry::read(path);
      if (!entry || entry->value("Type") != "Application" || entry->value("NoDisplay") == "true" ||
          entry->value("Hidden") == "true") {
        continue;
      }
      apps.push_back({*id, entry->localizedValue("Name").value_or(*id),
                      entry->value("Icon").value_or(""), path});
    }
  }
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
  const std::vector<std::string> urls = workspace->applicationURLs(bundleIdentifier);
  if (urls.empty()) {
    return std::nullopt;
  }
  const auto entry = DesktopEntry::read(urls.front());
  if (!entry) {
    return std::nullopt;
  }
  QIcon icon = iconFromEntryName(QString::fromStdString(entry->value("Icon").value_or("")));
  if (icon.isNull()) {
    return std::nullopt;
  }
  return icon;
}

}  // namespace penwhisk
