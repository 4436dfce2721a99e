#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace penwhisk {

/// Opaque bytes stored under a key (the JSON of the action list, for example).
struct UserDefaultsData {
  std::string bytes;
  bool operator==(const UserDefaultsData&) const = default;
};

/// One stored value. Types are kept exactly, so that a key holding a value of another type than
/// the reader expects can be told apart and read as the default.
using UserDefaultsValue =
    std::variant<std::string, bool, std::int64_t, std::vector<std::string>, UserDefaultsData>;

/// The application's user-defaults domain: a typed key-value store whose writes are persisted
/// at once. Used on the main thread; implementations may be shared across threads and processes.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  /// The value under `key`, or nothing when the key is absent.
  virtual std::optional<UserDefaultsValue> object(const std::string& key) const = 0;
  /// Stores `value` under `key`, replacing whatever was there.
  virtual void set(const std::string& key, const UserDefaultsValue& value) = 0;
  /// Removes `key`; nothing happens when it is absent.
  virtual void remove(const std::string& key) = 0;
  /// Where stored settings that could not be read at all were kept during this run, when the
  /// store started afresh without them: the person is told where to find them.
  virtual std::optional<std::string> setAsideCopy() const { return std::nullopt; }
  /// Why the last change could not be kept on disk (the settings file or its folder cannot be
  /// read or written), or nothing when it was. Changes are still kept in memory until the end.
  virtual std::optional<std::string> unsavedReason() const { return std::nullopt; }

  // Typed reads: nothing when the key is absent or holds another type.
  std::optional<std::string> string(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<std::int64_t> integer(const std::string& key) const;
  std::optional<std::vector<std::string>> stringArray(const std::string& key) const;
  std::optional<UserDefaultsData> data(const std::string& key) const;
};

}  // namespace penwhisk
