/*
 * Parses desktop entry files into the key/value pairs of their [Desktop Entry] group. read loads
 * at most kMaxEntryBytes and passes the text to parse, which splits it into lines, trims each,
 * tracks the current group and stores unescaped values in m_keys. value, localizedValue and
 * executableName all look up that map, and messageLocale gives the locale that localizedValue
 * usually receives.
 */
#include "platform/DesktopEntryFile.h"

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace penwhisk {

namespace {

// Desktop entries are a few kilobytes; a larger file is read only this far.
constexpr std::size_t kMaxEntryBytes = 256 * 1024;

// Strips spaces, tabs and carriage returns from both ends, so CRLF files parse like LF ones; a
// line of only blanks gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// One pass turns "a\sb" into "a b"; any other escape, such as \;, is kept with its backslash, and
// a backslash at the very end is kept as is.
std::string unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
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

}  // namespace

// The buffer is sized to the cap and then shrunk to the bytes actually read, so a 3 KB file gives
// 3 KB of text and a larger file is cut at the cap.
std::optional<DesktopEntryFile> DesktopEntryFile::read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::string content(kMaxEntryBytes, '\0');
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(file.gcount()));
  DesktopEntryFile entry = parse(content);
  if (!entry.m_hasMainGroup) {
    return std::nullopt;
  }
  return entry;
}

// When the text does not end with a newline, end falls back to the text's size, so the last line
// is still parsed. Comments, lines without '=' and lines outside the main group are skipped. The
// value is trimmed before it is unescaped, so a leading \s survives as a space.
DesktopEntryFile DesktopEntryFile::parse(const std::string& content) {
  DesktopEntryFile entry;
  bool inMainGroup = false;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      end = content.size();
    }
    const std::string_view line = trim(std::string_view(content).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') {
      continue;
    }
    // Any later header switches inMainGroup off again, but m_hasMainGroup stays true once a
    // [Desktop Entry] header has been seen.
    if (line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      entry.m_hasMainGroup = entry.m_hasMainGroup || inMainGroup;
      continue;
    }
    const auto equals = line.find('=');
    if (!inMainGroup || equals == std::string_view::npos) {
      continue;
    }
    // The first occurrence of a key counts.
    entry.m_keys.emplace(std::string(trim(line.substr(0, equals))),
                         unescape(trim(line.substr(equals + 1))));
  }
  return entry;
}

std::optional<std::string> DesktopEntryFile::value(const std::string& key) const {
  const auto it = m_keys.find(key);
  return it == m_keys.end() ? std::nullopt : std::optional(it->second);
}

// For "de_DE.UTF-8@euro" the modifier is "euro", ".UTF-8" is dropped, lang is "de" and country is
// "DE", so Name[de_DE@euro], Name[de_DE], Name[de@euro] and Name[de] are tried in turn. An empty
// locale, "C" or "POSIX" builds no candidates and goes straight to the plain key.
std::optional<std::string> DesktopEntryFile::localizedValue(const std::string& key,
                                                            const std::string& locale) const {
  // lang_COUNTRY.ENCODING@MODIFIER: the encoding never takes part in matching.
  std::string_view rest = locale;
  std::string modifier;
  if (const auto at = rest.find('@'); at != std::string_view::npos) {
    modifier = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }
  if (const auto dot = rest.find('.'); dot != std::string_view::npos) {
    rest = rest.substr(0, dot);
  }
  std::string lang(rest);
  std::string country;
  if (const auto underscore = lang.find('_'); underscore != std::string::npos) {
    country = lang.substr(underscore + 1);
    lang.resize(underscore);
  }
  std::vector<std::string> candidates;
  if (!lang.empty() && lang != "C" && lang != "POSIX") {
    if (!country.empty() && !modifier.empty()) {
      candidates.push_back(lang + "_" + country + "@" + modifier);
    }
    if (!country.empty()) {
      candidates.push_back(lang + "_" + country);
    }
    if (!modifier.empty()) {
      candidates.push_back(lang + "@" + modifier);
    }
    candidates.push_back(lang);
  }
  for (const auto& candidate : candidates) {
    if (auto found = value(key + "[" + candidate + "]")) {
      return found;
    }
  }
  return value(key);
}

// A quoted program runs to the closing quote, with a backslash taking the next character
// literally; an unquoted one runs to the first space. "/usr/bin/foo %U" gives "foo", and a program
// ending in a slash leaves nothing.
std::optional<std::string> DesktopEntryFile::executableName() const {
  const std::optional<std::string> exec = value("Exec");
  if (!exec) {
    return std::nullopt;
  }
  std::string program;
  std::size_t i = 0;
  while (i < exec->size() && (*exec)[i] == ' ') {
    ++i;
  }
  if (i < exec->size() && (*exec)[i] == '"') {
    for (++i; i < exec->size() && (*exec)[i] != '"'; ++i) {
      if ((*exec)[i] == '\\' && i + 1 < exec->size()) {
        ++i;
      }
      program += (*exec)[i];
    }
  } else {
    for (; i < exec->size() && (*exec)[i] != ' '; ++i) {
      program += (*exec)[i];
    }
  }
  if (const auto slash = program.rfind('/'); slash != std::string::npos) {
    program.erase(0, slash + 1);
  }
  if (program.empty()) {
    return std::nullopt;
  }
  return program;
}

// An empty variable is skipped; "C" makes localizedValue use only unlocalized keys.
std::string DesktopEntryFile::messageLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      return value;
    }
  }
  return "C";
}

}  // namespace penwhisk
