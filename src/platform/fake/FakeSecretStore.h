#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "platform/SecretStore.h"

namespace penwhisk {

/// Secrets in memory. `status` forces every call to answer with that status (locked keyring,
/// no service) when it is not ok. Calls may come from any thread (the key writer's); read
/// `secrets` directly only while none is under way.
class FakeSecretStore final : public SecretStore {
 public:
  SecretLookup lookup(const std::string& name) override {
    std::lock_guard lock(m_mutex);
    if (status != SecretStatus::ok) {
      return {status, {}};
    }
    const auto it = secrets.find(name);
    return it == secrets.end() ? SecretLookup{SecretStatus::notFound, {}}
                               : SecretLookup{SecretStatus::ok, it->second};
  }
  SecretStatus store(const std::string& name, const std::string& value) override {
    std::lock_guard lock(m_mutex);
    if (status != SecretStatus::ok) {
      return status;
    }
    if (value.empty()) {
      secrets.erase(name);
    } else {
      secrets[name] = value;
    }
    return SecretStatus::ok;
  }
  SecretStatus clear(const std::string& name) override { return store(name, ""); }

  std::map<std::string, std::string> secrets;
  std::atomic<SecretStatus> status = SecretStatus::ok;

 private:
  std::mutex m_mutex;
};

}  // namespace penwhisk
