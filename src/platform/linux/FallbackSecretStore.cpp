/*
 * Puts a primary secret store in front of a file store. Each call goes to the primary first and
 * turns to the file only when the primary reports unavailable; a lookup also turns to the file on
 * notFound. makeSecretStore pairs libsecret with the file at its default path.
 */
#include "platform/linux/FallbackSecretStore.h"

#include "base/Logger.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/linux/LibsecretSecretStore.h"

namespace penwhisk {

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<SecretStore> primary,
                                         std::unique_ptr<SecretStore> file)
    : m_primary(std::move(primary)), m_file(std::move(file)) {}

SecretLookup FallbackSecretStore::lookup(const std::string& name) {
  const SecretLookup found = m_primary->lookup(name);
  if (found.status == SecretStatus::unavailable) {
    warnOnce();
    return m_file->lookup(name);
  }
  if (found.status == SecretStatus::notFound) {
    return m_file->lookup(name);
  }
  return found;
}

SecretStatus FallbackSecretStore::store(const std::string& name, const std::string& value) {
  // An empty value removes the key from both stores instead of storing an empty secret.
  if (value.empty()) {
    return clear(name);
  }
  const SecretStatus status = m_primary->store(name, value);
  if (status == SecretStatus::unavailable) {
    warnOnce();
    return m_file->store(name, value);
  }
  if (status == SecretStatus::ok) {
    m_file->clear(name);  // no stale copy in clear text once the keyring holds the key
  }
  return status;
}

SecretStatus FallbackSecretStore::clear(const std::string& name) {
  const SecretStatus status = m_primary->clear(name);
  if (status == SecretStatus::unavailable) {
    warnOnce();
  }
  const SecretStatus fileStatus = m_file->clear(name);
  // A primary failure other than unavailable is reported even if the file clear succeeded.
  // Otherwise the file's result is returned.
  if (status != SecretStatus::ok && status != SecretStatus::unavailable) {
    return status;
  }
  return fileStatus;
}

void FallbackSecretStore::warnOnce() {
  // test_and_set returns the previous value, so only the first caller logs, even across threads.
  if (!m_warned.test_and_set()) {
    logger().warning(
        "No Secret Service answered; API keys are kept in a file readable only by you");
  }
}

std::unique_ptr<SecretStore> makeSecretStore() {
  return std::make_unique<FallbackSecretStore>(
      std::make_unique<LibsecretSecretStore>(),
      std::make_unique<FileSecretStore>(FileSecretStore::defaultPath()));
}

}  // namespace penwhisk
