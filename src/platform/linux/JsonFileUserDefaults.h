#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>

#include "platform/UserDefaults.h"

namespace penwhisk {

/// User defaults kept in one JSON document on disk ("settings.json"), readable and editable by
/// hand. Every value keeps its type in the file: strings, Booleans, integers and string arrays
/// map to their JSON kinds, data to {"$data": text} (or {"$base64": ...} for bytes that are not
/// UTF-8). Anything else under a key reads as absent and survives writes of other keys.
///
/// Reads come from memory, reloaded when the file on disk changed. Each write takes a mutex and
/// an flock on "<file>.lock", re-reads the file (so keys written by another process meanwhile are
/// kept), applies the change and replaces the file atomically. A file that cannot be read as a
/// JSON object, or is larger than `kMaxFileBytes`, is moved aside to "<file>.corrupt-<time>" and
/// the store starts empty. Only a regular file is read, and opening never waits (a named pipe in
/// its place): anything else, like a file that cannot be opened, is left alone and changes stay
/// in memory. A file that is a symbolic link is read and written through the link, which stays.
class JsonFileUserDefaults final : public UserDefaults {
 public:
  /// Far above any settings a person makes (the default actions take 10 KiB), far below what
  /// would hold the start for long.
  static constexpr long long kMaxFileBytes = 4LL << 20;

  explicit JsonFileUserDefaults(std::string filePath);

  /// $XDG_CONFIG_HOME/penwhisk/settings.json, or ~/.config/penwhisk/settings.json.
  static std::string defaultPath();

  std::optional<UserDefaultsValue> object(const std::string& key) const override;
  void set(const std::string& key, const UserDefaultsValue& value) override;
  void remove(const std::string& key) override;
  std::optional<std::string> setAsideCopy() const override;
  std::optional<std::string> unsavedReason() const override;

  const std::string& filePath() const { return m_path; }

 private:
  /// What identifies one version of the file on disk; a rename always changes it.
  struct FileStamp {
    bool exists = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long mtimeNs = 0;
    long long ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };

  FileStamp currentStamp() const;
  /// Reloads the document when the file changed since it was last read. Caller holds m_mutex.
  void refreshLocked() const;
  /// Reads the file into m_document, moving an unreadable one aside. The caller holds m_mutex
  /// and the file lock. False when the file exists but could not be used: it must not be
  /// overwritten then.
  bool loadLocked() const;
  bool moveAsideLocked(const std::string& reason) const;
  /// Re-reads, applies `change` and writes, all under the file lock.
  template <typename Change>
  void modify(Change change);

  std::string m_path;
  std::string m_lockPath;
  mutable std::mutex m_mutex;
  mutable nlohmann::json m_document;
  mutable std::optional<FileStamp> m_loadedStamp;
  /// The file version whose failure was last logged, so a lasting failure is logged once.
  mutable std::optional<FileStamp> m_failedStamp;
  /// The last unreadable file moved aside in this run.
  mutable std::optional<std::string> m_setAsideCopy;
  /// Why the last change was not written.
  mutable std::optional<std::string> m_unsavedReason;
  /// Why the file could not be read, the last time it could not.
  mutable std::string m_loadFailure;
};

}  // namespace penwhisk
