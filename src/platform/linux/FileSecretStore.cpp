#include "platform/linux/FileSecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/BoundedJson.h"
#include "base/Logger.h"
#include "platform/linux/AtomicFile.h"

namespace penwhisk {

namespace {

using Json = nlohmann::json;

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

enum class ReadResult { ok, missing, unreadable, corrupt };

/// Reads the file into `document` (an object). Symbolic links are not followed: the file is
/// always one we wrote ourselves.
ReadResult readDocument(const std::string& path, Json& document, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) {
      document = Json::object();
      return ReadResult::missing;
    }
    reason = std::strerror(errno);
    return errno == ELOOP ? ReadResult::corrupt : ReadResult::unreadable;
  }
  std::string bytes;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      reason = std::strerror(errno);
      ::close(fd);
      return ReadResult::unreadable;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  boundedJson::Reading reading = boundedJson::read(bytes);
  if (!reading) {
    // The parser's own error quotes the text it read, which may be a secret.
    reason = reading.outcome == boundedJson::Reading::Outcome::tooDeep ? reading.error : "not JSON";
    return ReadResult::corrupt;
  }
  document = std::move(reading.value);
  if (!document.is_object()) {
    reason = "not a JSON object";
    return ReadResult::corrupt;
  }
  return ReadResult::ok;
}

/// Keeps an unusable file for the user to recover from, out of the store's way.
bool moveAside(const std::string& path, const std::string& reason) {
  const std::string aside = path + ".corrupt-" + std::to_string(std::time(nullptr));
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    logger().error("Secrets file " + path + " is unreadable (" + reason +
                   ") and could not be moved aside: " + std::strerror(errno));
    return false;
  }
  logger().error("Secrets file " + path + " is unreadable (" + reason + "); moved it to " + aside +
                 " and started empty");
  return true;
}

/// The document, with a corrupt file moved aside first; nothing when the file cannot be used
/// (and so must not be overwritten).
std::optional<Json> load(const std::string& path) {
  Json document;
  std::string reason;
  switch (readDocument(path, document, reason)) {
    case ReadResult::ok:
    case ReadResult::missing:
      return document;
    case ReadResult::corrupt:
      if (moveAside(path, reason)) {
        return Json::object();
      }
      return std::nullopt;
    case ReadResult::unreadable:
      logger().error("Secrets file " + path + " could not be read: " + reason);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

FileSecretStore::FileSecretStore(std::string filePath) : m_path(std::move(filePath)) {}

std::string FileSecretStore::defaultPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/penwhisk/secrets.json";
}

SecretLookup FileSecretStore::lookup(const std::string& name) {
  std::lock_guard guard(m_mutex);
  // Most lookups happen with the keyring in use and no file at all: leave no lock file behind.
  if (::access(m_path.c_str(), F_OK) != 0 && errno == ENOENT) {
    return {SecretStatus::notFound, {}};
  }
  FileLock fileLock(m_path + ".lock");
  if (!fileLock.locked()) {
    logger().error("Could not read secrets: " + fileLock.error());
    return {SecretStatus::failed, {}};
  }
  const std::optional<Json> document = load(m_path);
  if (!document) {
    return {SecretStatus::failed, {}};
  }
  const auto it = document->find(name);
  if (it == document->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return {SecretStatus::notFound, {}};
  }
  return {SecretStatus::ok, it->get<std::string>()};
}

SecretStatus FileSecretStore::store(const std::string& name, const std::string& value) {
  return modify(name, value);
}

SecretStatus FileSecretStore::clear(const std::string& name) {
  return modify(name, {});
}

SecretStatus FileSecretStore::modify(const std::string& name, const std::string& value) {
  std::lock_guard guard(m_mutex);
  const std::string directory = directoryOf(m_path);
  if (value.empty() && ::access(m_path.c_str(), F_OK) != 0 && errno == ENOENT) {
    return SecretStatus::ok;  // nothing to clear; do not create a file for it
  }
  std::string error;
  if (!ensureDirectory(directory, error)) {
    logger().error("Could not save a secret: " + error);
    return SecretStatus::failed;
  }
  FileLock fileLock(m_path + ".lock");
  if (!fileLock.locked()) {
    logger().error("Could not save a secret: " + fileLock.error());
    return SecretStatus::failed;
  }
  std::optional<Json> document = load(m_path);
  if (!document) {
    return SecretStatus::failed;
  }
  if (value.empty()) {
    if (!document->contains(name)) {
      return SecretStatus::ok;
    }
    document->erase(name);
  } else {
    (*document)[name] = value;
  }
  std::string contents;
  try {
    contents = document->dump(2) + "\n";
  } catch (const Json::exception&) {
    logger().error("Could not save the secret " + name + ": it is not valid UTF-8 text");
    return SecretStatus::failed;
  }
  if (!writeFileAtomically(m_path, contents, error)) {
    logger().error("Could not save a secret to " + m_path + ": " + error);
    return SecretStatus::failed;
  }
  // The new file was created 0600 less the umask; make it exactly 0600 so a strict umask
  // cannot leave it unwritable. A umask can only remove bits, so it was never more open.
  ::chmod(m_path.c_str(), 0600);
  return SecretStatus::ok;
}

}  // namespace penwhisk
