/*
 * Reads facts about a process from files under `m_procRoot/<pid>/`. Every public method rejects
 * `pid <= 0` and reports an unreadable or malformed file as an empty optional or `false`.
 * Whole-file reads go through `readBounded`, and the maps scan is capped by a line count. The
 * flatpak id comes from the sandbox's `.flatpak-info` first; the cgroup is the fallback.
 */
#include "platform/linux/ProcessInfo.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace penwhisk {

namespace {

// Environments and .flatpak-info files are a few kilobytes; these bounds only stop a
// pathological process from costing us much.
constexpr std::size_t kMaxEnvironmentBytes = 1 << 20;
// Covers `stat`, `cgroup` and `.flatpak-info`.
constexpr std::size_t kMaxSmallFileBytes = 64 * 1024;
// Caps the number of lines of `maps` read, not its bytes.
constexpr std::size_t kMaxMapsLines = 200000;

// Reads at most `limit` bytes and silently drops the rest. An openable but empty file gives an
// empty string, not nothing.
std::optional<std::string> readBounded(const std::string& path, std::size_t limit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  // Allocates the full limit up front and shrinks it to what was actually read, as counted by
  // `gcount()`.
  std::string content(limit, '\0');
  file.read(content.data(), static_cast<std::streamsize>(limit));
  content.resize(static_cast<std::size_t>(file.gcount()));
  return content;
}

// Strips spaces, tabs, CR and LF from both ends; "  name = x \n" becomes "name = x", and an
// all-blank line becomes empty.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

/// The characters a flatpak id may hold (reverse-DNS: letters, digits, "_", "-", ".").
bool isApplicationId(std::string_view id) {
  // Requires at least one dot, so "firefox" is refused while "org.mozilla.firefox" passes.
  if (id.empty() || id.find('.') == std::string_view::npos) {
    return false;
  }
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ProcessInfo::path(std::int64_t pid, const char* leaf) const {
  return m_procRoot + "/" + std::to_string(pid) + "/" + leaf;
}

std::optional<std::string> ProcessInfo::executablePath(std::int64_t pid) const {
  if (pid <= 0) {
    return std::nullopt;
  }
  std::array<char, 4096> buffer{};
  // `readlink` writes no terminator; the returned length alone bounds the target. Longer targets
  // are cut at 4095 bytes.
  const ssize_t length = ::readlink(path(pid, "exe").c_str(), buffer.data(), buffer.size() - 1);
  if (length <= 0) {
    return std::nullopt;
  }
  std::string target(buffer.data(), static_cast<std::size_t>(length));
  // The kernel marks an executable replaced on disk (an upgrade while running).
  constexpr std::string_view kDeleted = " (deleted)";
  // For example, "/usr/bin/app (deleted)" becomes "/usr/bin/app".
  if (target.ends_with(kDeleted)) {
    target.resize(target.size() - kDeleted.size());
  }
  return target;
}

std::optional<std::string> ProcessInfo::environmentValue(std::int64_t pid,
                                                         const std::string& name) const {
  if (pid <= 0) {
    return std::nullopt;
  }
  const std::optional<std::string> environ =
      readBounded(path(pid, "environ"), kMaxEnvironmentBytes);
  if (!environ) {
    return std::nullopt;
  }
  // The "=" keeps "PATH" from matching "PATHEXT=…".
  const std::string prefix = name + "=";
  std::size_t start = 0;
  while (start < environ->size()) {
    // Entries are NUL-separated. The last one may lack its NUL, and the first match wins.
    std::size_t end = environ->find('\0', start);
    if (end == std::string::npos) {
      end = environ->size();
    }
    const std::string_view entry = std::string_view(*environ).substr(start, end - start);
    if (entry.starts_with(prefix)) {
      return std::string(entry.substr(prefix.size()));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> ProcessInfo::flatpakApplicationId(std::int64_t pid) const {
  if (pid <= 0) {
    return std::nullopt;
  }
  if (const auto info = readBounded(path(pid, "root/.flatpak-info"), kMaxSmallFileBytes)) {
    std::istringstream lines(*info);
    std::string line;
    bool inApplication = false;
    while (std::getline(lines, line)) {
      const std::string_view text = trim(line);
      // Each section header decides whether the keys that follow count, so "name" in any section
      // other than [Application] is ignored.
      if (text.starts_with('[')) {
        inApplication = text == "[Application]";
        continue;
      }
      const auto equals = text.find('=');
      if (inApplication && equals != std::string_view::npos &&
          trim(text.substr(0, equals)) == "name") {
        const std::string_view id = trim(text.substr(equals + 1));
        // An invalid id does not end the search; later lines and then the cgroup are still tried.
        if (isApplicationId(id)) {
          return std::string(id);
        }
      }
    }
  }
  // Reading another sandbox's root may be refused; its cgroup names the app too.
  if (const auto cgroup = readBounded(path(pid, "cgroup"), kMaxSmallFileBytes)) {
    // For example, ".../app-flatpak-org.gnome.Maps-4821.scope" gives "org.gnome.Maps". Only the
    // dash nearest ".scope" is cut, so dashes inside the id survive.
    constexpr std::string_view kPrefix = "app-flatpak-";
    const std::size_t at = cgroup->find(kPrefix);
    if (at != std::string::npos) {
      const std::size_t begin = at + kPrefix.size();
      const std::size_t scope = cgroup->find(".scope", begin);
      const std::size_t lastDash =
          scope == std::string::npos ? std::string::npos : cgroup->rfind('-', scope);
      // `lastDash > begin` rules out an empty id, as in "app-flatpak--1.scope".
      if (lastDash != std::string::npos && lastDash > begin) {
        const std::string_view id = std::string_view(*cgroup).substr(begin, lastDash - begin);
        if (isApplicationId(id)) {
          return std::string(id);
        }
      }
    }
  }
  return std::nullopt;
}

bool ProcessInfo::mapsLibrary(std::int64_t pid, const std::string& namePart) const {
  if (pid <= 0 || namePart.empty()) {
    return false;
  }
  std::ifstream maps(path(pid, "maps"));
  std::string line;
  for (std::size_t count = 0; count < kMaxMapsLines && std::getline(maps, line); ++count) {
    // The path is the last field; its file name is what counts.
    const std::size_t slash = line.rfind('/');
    // Searching only after the last '/' matches the file name, not its directories. Lines with no
    // path, such as "[heap]", are skipped.
    if (slash != std::string::npos && line.find(namePart, slash + 1) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> ProcessInfo::startTime(std::int64_t pid) const {
  if (pid <= 0) {
    return std::nullopt;
  }
  const std::optional<std::string> stat = readBounded(path(pid, "stat"), kMaxSmallFileBytes);
  if (!stat) {
    return std::nullopt;
  }
  // The command name in parentheses may hold spaces and parentheses: fields start after the
  // last ')'. Start time is field 22, the 20th after it.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  // After ')' the fields start at field 3, so the 20th token read is field 22, the start time.
  for (int i = 0; i < 20 && (fields >> field); ++i) {
  }
  // Fewer than 20 fields leaves the stream failed, and nothing is returned.
  if (!fields) {
    return std::nullopt;
  }
  try {
    // A non-numeric field makes `stoull` throw, which becomes nothing.
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace penwhisk
