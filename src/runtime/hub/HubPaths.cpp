/*
 * Resolves where the hub is reached and where the user's documents folder is, from environment
 * variables and the XDG user-dirs file, and checks repository ids and server-given file paths
 * before they become folder names or URL parts. documentsDirectory falls back from
 * XDG_DOCUMENTS_DIR to user-dirs.dirs to ~/Documents, and homeDirectory falls back from HOME to
 * the password database to "/". isValidRepoId and isSafeRepoFilePath both split on '/' and reject
 * empty and dot segments through isSafeSegment. No state is kept between calls.
 */
#include "runtime/hub/HubPaths.h"

#include <fnmatch.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace penwhisk::runtime {
namespace {

// An unset variable and one set to the empty string both come back empty, so every caller treats
// them alike.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// HOME wins; when it is unset or empty, the password entry of the real user id is used; when that
// is missing too, "/" is returned, so the result is never empty.
std::filesystem::path homeDirectory() {
  std::string home = environment("HOME");
  if (home.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
      home = entry->pw_dir;
    }
  }
  return home.empty() ? std::filesystem::path("/") : std::filesystem::path(home);
}

// One value of user-dirs.dirs: "$HOME/Documents" or an absolute path, in double quotes.
std::filesystem::path readUserDirsValue(const std::filesystem::path& file, std::string_view key,
                                        const std::filesystem::path& home) {
  // Every line is read and each valid match overwrites found, so the last one in the file wins; a
  // missing or unreadable file gives an empty path, which documentsDirectory turns into
  // ~/Documents.
  std::ifstream in(file);
  std::string line;
  std::filesystem::path found;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    // Blank lines and lines whose first non-blank character is '#' are skipped.
    if (start == std::string::npos || line[start] == '#') {
      continue;
    }
    std::string_view rest(line);
    rest.remove_prefix(start);
    // The key must be followed directly by '=', so "XDG_DOCUMENTS_DIR_OLD=" or "XDG_DOCUMENTS_DIR
    // =" does not match.
    if (rest.substr(0, key.size()) != key || rest.substr(key.size(), 1) != "=") {
      continue;
    }
    rest.remove_prefix(key.size() + 1);
    if (rest.size() < 2 || rest.front() != '"') {
      continue;
    }
    // The value ends at the next double quote; anything after it on the line is ignored and no
    // escapes are read.
    const auto close = rest.find('"', 1);
    if (close == std::string_view::npos) {
      continue;
    }
    std::string_view value = rest.substr(1, close - 1);
    // Example: "$HOME//Docs" loses "$HOME" and both slashes, leaving "Docs", which gives
    // home/Docs.
    if (value.substr(0, 5) == "$HOME") {
      value.remove_prefix(5);
      while (!value.empty() && value.front() == '/') {
        value.remove_prefix(1);
      }
      // A folder under $HOME that climbs out of it ("$HOME/../..") is not one.
      const std::filesystem::path relative = std::filesystem::path(value).lexically_normal();
      // "$HOME/a/../.." normalises to "..", so the line is skipped and an earlier match, if any,
      // stays.
      if (!relative.empty() && *relative.begin() == "..") {
        continue;
      }
      // "$HOME" or "$HOME/" alone gives the home folder itself.
      found = relative.empty() || relative == "." ? home : home / relative;
    } else if (!value.empty() && value.front() == '/') {
      found = std::string(value);
    }
  }
  return found;
}

// Shared by both path checks: an empty segment comes from "//" or a leading or trailing '/'.
bool isSafeSegment(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != "..";
}

}  // namespace

// A value made only of slashes strips to empty and falls back to the default endpoint, like an
// unset one.
std::string hubEndpointFromEnvironment() {
  std::string endpoint = environment("HF_ENDPOINT");
  while (!endpoint.empty() && endpoint.back() == '/') {
    endpoint.pop_back();
  }
  return endpoint.empty() ? std::string(kDefaultHubEndpoint) : endpoint;
}

// A relative XDG_DOCUMENTS_DIR or XDG_CONFIG_HOME is ignored rather than resolved against the
// working directory.
std::filesystem::path documentsDirectory() {
  const std::string fromEnvironment = environment("XDG_DOCUMENTS_DIR");
  if (!fromEnvironment.empty() && fromEnvironment.front() == '/') {
    return fromEnvironment;
  }
  const std::filesystem::path home = homeDirectory();
  std::string configHome = environment("XDG_CONFIG_HOME");
  const std::filesystem::path config = !configHome.empty() && configHome.front() == '/'
                                           ? std::filesystem::path(configHome)
                                           : home / ".config";
  std::filesystem::path fromFile =
      readUserDirsValue(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR", home);
  return fromFile.empty() ? home / "Documents" : fromFile;
}

bool isValidRepoId(std::string_view repo) {
  if (repo.empty() || repo.size() > 200) {
    return false;
  }
  int segments = 0;
  std::size_t begin = 0;
  // Looping while begin <= size makes a trailing '/' yield a final empty segment, so "owner/" is
  // rejected.
  while (begin <= repo.size()) {
    const std::size_t end = std::min(repo.find('/', begin), repo.size());
    const std::string_view segment = repo.substr(begin, end - begin);
    // Beyond "." and "..", any segment holding "..", such as "a..b", is refused too.
    if (!isSafeSegment(segment) || segment.find("..") != std::string_view::npos) {
      return false;
    }
    for (const char c : segment) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
      if (!allowed) {
        return false;
      }
    }
    ++segments;
    begin = end + 1;
  }
  // "a/b/c" passes every segment test and fails only here, on its three segments.
  return segments <= 2;
}

// Unlike repository ids, any other byte, non-ASCII included, and names such as "a..b" are allowed;
// length is capped at 1024 bytes.
bool isSafeRepoFilePath(std::string_view path) {
  if (path.empty() || path.size() > 1024 || path.front() == '/') {
    return false;
  }
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      return false;
    }
  }
  std::size_t begin = 0;
  while (begin <= path.size()) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    if (!isSafeSegment(path.substr(begin, end - begin))) {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

// Each byte is encoded on its own, so a two-byte UTF-8 character becomes two %XX triples; a space
// becomes "%20", and without keepSlash "a/b" becomes "a%2Fb".
std::string percentEncode(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                            c == '~' || (keepSlash && c == '/');
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

bool matchesGlob(std::string_view pattern, std::string_view path) {
  // fnmatch with no flags: without FNM_PATHNAME '*' also matches '/', so "*.json" matches
  // "sub/config.json"; bracket classes and backslash escapes work as well. The copies give fnmatch
  // the NUL-terminated strings a string_view need not be.
  return ::fnmatch(std::string(pattern).c_str(), std::string(path).c_str(), 0) == 0;
}

}  // namespace penwhisk::runtime
