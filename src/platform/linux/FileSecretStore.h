#pragma once

#include <mutex>
#include <string>

#include "platform/SecretStore.h"

namespace penwhisk {

/// Secrets in a JSON object {name: value} in a file of their own ("secrets.json", never the
/// settings file), for desktops without a Secret Service. The file is readable by the user
/// alone: every write creates a new file with mode 0600 beside it (exclusive create), flushes it
/// and renames it into place, under an flock on "<file>.lock" so processes do not interleave.
/// A file that cannot be read as a JSON object is moved aside to "<file>.corrupt-<time>" (never
/// deleted) with one error line, and the store starts empty.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::string filePath);

  /// $XDG_CONFIG_HOME/penwhisk/secrets.json, or ~/.config/penwhisk/secrets.json.
  static std::string defaultPath();

  SecretLookup lookup(const std::string& name) override;
  SecretStatus store(const std::string& name, const std::string& value) override;
  SecretStatus clear(const std::string& name) override;

  const std::string& filePath() const { return m_path; }

 private:
  /// Sets `value` under `name`, or removes `name` when `value` is empty.
  SecretStatus modify(const std::string& name, const std::string& value);

  std::string m_path;
  std::mutex m_mutex;
};

}  // namespace penwhisk
