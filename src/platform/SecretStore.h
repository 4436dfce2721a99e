#pragma once

#include <string>

namespace penwhisk {

/// Outcome of one secret-store call. `locked` is not "no secret": the keyring holds secrets
/// that cannot be read until the user unlocks it.
enum class SecretStatus { ok, notFound, locked, unavailable, timedOut, failed };

struct SecretLookup {
  SecretStatus status = SecretStatus::notFound;
  std::string value;  // set when status is ok
};

/// Where API keys live (never the settings file). Calls block the caller for a bounded time.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  /// The secret stored under `name` (e.g. "openAIApiKey").
  virtual SecretLookup lookup(const std::string& name) = 0;
  /// Stores `value` under `name`; an empty value clears it.
  virtual SecretStatus store(const std::string& name, const std::string& value) = 0;
  /// Removes the secret under `name`; ok when there was none.
  virtual SecretStatus clear(const std::string& name) = 0;
};

}  // namespace penwhisk
