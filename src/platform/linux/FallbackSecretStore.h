#pragma once

#include <atomic>
#include <memory>

#include "platform/SecretStore.h"

namespace penwhisk {

/// The desktop's Secret Service when it answers, otherwise a file readable by the user alone.
///
/// Only `unavailable` (no session bus, no service, no default collection) sends a call to the
/// file; a locked keyring, a time-out or a failure is reported as it is, so a key is never
/// written in clear just because the keyring was slow or locked. The first fall-back logs one
/// warning line. A key kept in the file while no service answered stays readable when one
/// answers later: a lookup the service does not know falls through to the file, a store in the
/// service drops the file's copy, and a clear clears both.
class FallbackSecretStore final : public SecretStore {
 public:
  FallbackSecretStore(std::unique_ptr<SecretStore> primary, std::unique_ptr<SecretStore> file);

  SecretLookup lookup(const std::string& name) override;
  SecretStatus store(const std::string& name, const std::string& value) override;
  SecretStatus clear(const std::string& name) override;

 private:
  void warnOnce();

  std::unique_ptr<SecretStore> m_primary;
  std::unique_ptr<SecretStore> m_file;
  std::atomic_flag m_warned;
};

/// The process's secret store: the Secret Service through libsecret, falling back to
/// FileSecretStore::defaultPath().
std::unique_ptr<SecretStore> makeSecretStore();

}  // namespace penwhisk
