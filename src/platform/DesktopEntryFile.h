#pragma once

#include <map>
#include <optional>
#include <string>

namespace penwhisk {

/// The keys of a desktop entry's [Desktop Entry] group (other groups, such as actions, are
/// skipped), with the format's escapes (\s \n \t \r \\) undone. Plain file reading and
/// parsing, shared by the desktop adapter and the settings window.
class DesktopEntryFile final {
 public:
  /// Reads the file; nothing when it cannot be read or has no [Desktop Entry] group.
  static std::optional<DesktopEntryFile> read(const std::string& path);
  static DesktopEntryFile parse(const std::string& content);

  std::optional<std::string> value(const std::string& key) const;
  /// The value for the locale ("de_DE.UTF-8@euro"): Key[lang_COUNTRY@MODIFIER],
  /// Key[lang_COUNTRY], Key[lang@MODIFIER], Key[lang], then Key.
  std::optional<std::string> localizedValue(const std::string& key,
                                            const std::string& locale) const;
  /// The program of Exec (its first word, quotes removed), as a file name without folder.
  std::optional<std::string> executableName() const;
  bool hasMainGroup() const { return m_hasMainGroup; }

  /// The message locale of this process: LC_ALL, LC_MESSAGES, then LANG.
  static std::string messageLocale();

 private:
  std::map<std::string, std::string> m_keys;
  bool m_hasMainGroup = false;
};

}  // namespace penwhisk
