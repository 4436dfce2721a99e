#pragma once

#include <chrono>

#include "platform/SecretStore.h"
#include "platform/linux/SecretJobThread.h"

namespace penwhisk {

/// Secrets in the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC) through
/// libsecret, under the attributes "application" = "penwhisk" and "key" = the name.
///
/// Every call runs libsecret's synchronous API on a thread of this store's own (each call spins
/// a private glib context there, so it works with Qt's event loop running without glib and never
/// touches glib's default context) and is bounded by `timeout`. Each call first asks, without
/// prompting, whether the default collection is locked: a locked keyring answers `locked`
/// rather than looking empty, and a store into it never opens a prompt. No session bus, no
/// service and no default collection answer `unavailable`.
class LibsecretSecretStore final : public SecretStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{3000};

  explicit LibsecretSecretStore(std::chrono::milliseconds timeout = kDefaultTimeout);

  SecretLookup lookup(const std::string& name) override;
  SecretStatus store(const std::string& name, const std::string& value) override;
  SecretStatus clear(const std::string& name) override;

 private:
  enum class Operation { lookup, store, clear };
  SecretLookup run(Operation operation, const std::string& name, const std::string& value);

  std::chrono::milliseconds m_timeout;
  SecretJobThread m_thread;
};

}  // namespace penwhisk
