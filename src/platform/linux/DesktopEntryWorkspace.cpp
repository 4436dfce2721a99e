/*
 * Finds the desktop-entry files of an installed application by its id. The default search order is
 * built from the XDG environment variables plus the user's and the system's flatpak exports, each
 * turned into an "applications" directory. For an id, every way its dashes can be read as
 * subdirectory separators is tried in each directory in turn. Regular files are collected in
 * directory order, and the first one with Hidden=true ends the search. Only ids without "/" or NUL
 * are used, and only paths whose segments are not empty, "." or "..".
 */
#include "platform/linux/DesktopEntryWorkspace.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace penwhisk {

namespace {

// Every "-" of an id may stand for a "/" of a subdirectory; past this many the id is only
// tried as written (real ids have a handful).
constexpr std::size_t kMaxDashesToSplit = 10;
// Entries are small; a huge file is read only this far when looking for Hidden.
constexpr std::size_t kMaxEntryLinesRead = 10000;

std::string homeDirectory() {
  // HOME is used only when it is an absolute path; otherwise the passwd entry of the real user is
  // used, and failing that "/".
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return home;
  }
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::vector<std::string> splitPathList(std::string_view list) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The `<=` also visits the part after the last colon. For "/a::/b" the parts are "/a", "" and
  // "/b"; the empty one is dropped, giving {"/a", "/b"}.
  while (start <= list.size()) {
    const auto end = std::min(list.find(':', start), list.size());
    const std::string_view part = list.substr(start, end - start);
    // The XDG base directory rules ignore relative paths.
    if (!part.empty() && part.front() == '/') {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

std::string withoutTrailingSlashes(std::string path) {
  // A lone "/" is kept so the root stays the root, while "/usr/share//" becomes "/usr/share".
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  // stat follows symlinks, so a link that points to a regular file counts as one.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

/// Hidden=true in the [Desktop Entry] group; keys of other groups (actions) do not count.
bool isHidden(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  bool inMainGroup = false;
  // Blank and comment lines also count toward the limit. An unreadable file ends the loop at once
  // and reads as not hidden.
  for (std::size_t count = 0; count < kMaxEntryLinesRead && std::getline(file, line); ++count) {
    const std::string_view text = trim(line);
    if (text.empty() || text.front() == '#') {
      continue;
    }
    if (text.front() == '[') {
      // Any other group header leaves the main group, and a later "[Desktop Entry]" enters it
      // again.
      inMainGroup = text == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) {
      continue;
    }
    const auto equals = text.find('=');
    if (equals != std::string_view::npos && trim(text.substr(0, equals)) == "Hidden") {
      // The values GLib reads as true.
      const std::string_view value = trim(text.substr(equals + 1));
      // The first Hidden key in the main group decides, whatever follows it.
      return value == "true" || value == "1";
    }
  }
  return false;
}

/// Relative paths under an applications directory whose desktop-entry id is `id`.
std::vector<std::string> candidatePaths(const std::string& id) {
  std::vector<std::size_t> dashes;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (id[i] == '-') {
      dashes.push_back(i);
    }
  }
  // With more than ten dashes only mask 0 is left, which is the id as written. Otherwise there are
  // 2^n candidates, at most 1024.
  if (dashes.size() > kMaxDashesToSplit) {
    dashes.clear();
  }
  std::vector<std::string> paths;
  // For "kde4-kate" there is one dash, so mask 0 gives "kde4-kate.desktop" and mask 1 gives
  // "kde4/kate.desktop".
  const std::size_t combinations = std::size_t{1} << dashes.size();
  for (std::size_t mask = 0; mask < combinations; ++mask) {
    std::string path = id;
    for (std::size_t bit = 0; bit < dashes.size(); ++bit) {
      if ((mask >> bit) & 1U) {
        path[dashes[bit]] = '/';
      }
    }
    // A subdirectory name may not be empty, "." or "..": no way out of the directory.
    bool safe = true;
    std::size_t start = 0;
    while (start <= path.size()) {
      const auto end = std::min(path.find('/', start), path.size());
      const std::string_view segment = std::string_view(path).substr(start, end - start);
      // For "a--b" with both dashes split, the path "a//b" has an empty segment and is dropped. A
      // leading or trailing dash that is split is dropped the same way.
      if (segment.empty() || segment == "." || segment == "..") {
        safe = false;
        break;
      }
      start = end + 1;
    }
    if (safe) {
      paths.push_back(path + ".desktop");
    }
  }
  return paths;
}

bool isUsableId(const std::string& id) {
  // An id containing "/" would already name a path, which would bypass the segment checks in
  // candidatePaths.
  return !id.empty() && id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

}  // namespace

DesktopEntryWorkspace::DesktopEntryWorkspace() : DesktopEntryWorkspace(defaultApplicationDirs()) {}

DesktopEntryWorkspace::DesktopEntryWorkspace(std::vector<std::string> applicationDirs)
    : m_applicationDirs(std::move(applicationDirs)) {}

std::vector<std::string> DesktopEntryWorkspace::defaultApplicationDirs() {
  const std::string home = homeDirectory();
  std::vector<std::string> dataDirs;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, in the same way as relative entries of XDG_DATA_DIRS.
  dataDirs.push_back(dataHome != nullptr && dataHome[0] == '/' ? std::string(dataHome)
                                                               : home + "/.local/share");
  const char* dataDirList = std::getenv("XDG_DATA_DIRS");
  std::vector<std::string> systemDirs =
      splitPathList(dataDirList != nullptr ? dataDirList : std::string_view());
  // The defaults apply when the variable is unset, empty, or holds only relative paths.
  if (systemDirs.empty()) {
    systemDirs = {"/usr/local/share", "/usr/share"};
  }
  dataDirs.insert(dataDirs.end(), systemDirs.begin(), systemDirs.end());
  // Flatpak normally adds these to XDG_DATA_DIRS itself, but not in every session type.
  dataDirs.push_back(home + "/.local/share/flatpak/exports/share");
  dataDirs.push_back("/var/lib/flatpak/exports/share");

  std::vector<std::string> applicationDirs;
  for (const auto& dir : dataDirs) {
    std::string applications = withoutTrailingSlashes(dir) + "/applications";
    // Duplicates are compared after trailing slashes are removed, and the first occurrence is kept
    // so precedence is unchanged.
    if (std::find(applicationDirs.begin(), applicationDirs.end(), applications) ==
        applicationDirs.end()) {
      applicationDirs.push_back(std::move(applications));
    }
  }
  return applicationDirs;
}

std::vector<std::string> DesktopEntryWorkspace::applicationURLs(
    const std::string& bundleIdentifier) const {
  std::vector<std::string> found;
  if (!isUsableId(bundleIdentifier)) {
    return found;
  }
  const std::vector<std::string> candidates = candidatePaths(bundleIdentifier);
  for (const auto& dir : m_applicationDirs) {
    for (const auto& candidate : candidates) {
      const std::string path = withoutTrailingSlashes(dir) + "/" + candidate;
      if (!isRegularFile(path)) {
        continue;
      }
      if (isHidden(path)) {
        // Entries already found in higher-precedence directories are returned; this one and every
        // lower one are left out.
        return found;
      }
      found.push_back(path);
    }
  }
  return found;
}

}  // namespace penwhisk
