#include "platform/linux/JsonFileUserDefaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/BoundedJson.h"
#include "base/Logger.h"
#include "platform/linux/AtomicFile.h"
#include "platform/linux/UserDefaultsJson.h"

namespace penwhisk {

namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return home;
  }
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

long long nanoseconds(const timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

std::string utcTimestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  char buffer[32] = {};
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
  return buffer;
}

enum class ReadOutcome { ok, missing, failed, tooLarge };

/// What a file that is not a regular one is, for the log and the person.
std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISFIFO(mode)) {
    return "a named pipe";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  return "not a regular file";
}

/// Reads a regular file of at most `maxBytes`; `info` describes the file that was opened.
ReadOutcome readFile(const std::string& path, long long maxBytes, std::string& contents,
                     struct stat& info, std::string& error) {
  // Opening never waits: a named pipe in the file's place would hold every start for good.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) {
      return ReadOutcome::missing;
    }
    error = std::string("cannot open: ") + std::strerror(errno);
    return ReadOutcome::failed;
  }
  const auto fail = [fd, &error](std::string why) {
    error = std::move(why);
    ::close(fd);
    return ReadOutcome::failed;
  };
  if (::fstat(fd, &info) != 0) {
    return fail(std::string("cannot stat: ") + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail("it is " + kindOf(info.st_mode));
  }
  if (info.st_size > maxBytes) {
    ::close(fd);
    return ReadOutcome::tooLarge;
  }
  contents.clear();
  contents.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) {
      break;
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(std::string("cannot read: ") + std::strerror(errno));
    }
    contents.append(buffer, static_cast<std::size_t>(count));
    if (static_cast<long long>(contents.size()) > maxBytes) {  // it grew while being read
      ::close(fd);
      return ReadOutcome::tooLarge;
    }
  }
  ::close(fd);
  return ReadOutcome::ok;
}

std::string mebibytes(long long bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

/// The document in `text`, or nothing with `reason` set when it is not a JSON object we can keep.
std::optional<nlohmann::json> parseDocument(const std::string& text, std::string& reason) {
  boundedJson::Reading reading = boundedJson::read(text);
  if (reading.outcome == boundedJson::Reading::Outcome::tooDeep) {
    reason = "nested too deeply";
    return std::nullopt;
  }
  if (!reading) {
    reason = "not valid JSON";
    return std::nullopt;
  }
  if (!reading.value.is_object()) {
    reason = "the top level is not a JSON object";
    return std::nullopt;
  }
  return std::move(reading.value);
}

}  // namespace

JsonFileUserDefaults::JsonFileUserDefaults(std::string filePath)
    : m_path(std::move(filePath)),
      m_lockPath(m_path + ".lock"),
      m_document(nlohmann::json::object()) {
  std::string error;
  if (!ensureDirectory(directoryOf(m_path), error)) {
    logger().error("Settings directory unusable (" + error + "); settings will not be saved");
  }
  const std::lock_guard lock(m_mutex);
  refreshLocked();
}

std::string JsonFileUserDefaults::defaultPath() {
  std::string base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    base = config;
  } else {
    base = homeDirectory() + "/.config";
  }
  return base + "/penwhisk/settings.json";
}

JsonFileUserDefaults::FileStamp JsonFileUserDefaults::currentStamp() const {
  struct stat info {};
  if (::stat(m_path.c_str(), &info) != 0) {
    return FileStamp{};
  }
  return FileStamp{true,
                   static_cast<unsigned long long>(info.st_dev),
                   static_cast<unsigned long long>(info.st_ino),
                   static_cast<long long>(info.st_size),
                   nanoseconds(info.st_mtim),
                   nanoseconds(info.st_ctim)};
}

void JsonFileUserDefaults::refreshLocked() const {
  const FileStamp stamp = currentStamp();
  if (m_loadedStamp && *m_loadedStamp == stamp) {
    return;
  }
  if (!stamp.exists) {
    m_document = nlohmann::json::object();
    m_loadedStamp = stamp;
    return;
  }
  // Loading may move the file aside, which must not race with another process's write.
  const FileLock fileLock(m_lockPath);
  loadLocked();
}

bool JsonFileUserDefaults::loadLocked() const {
  std::string text;
  struct stat info {};
  std::string error;
  switch (readFile(m_path, kMaxFileBytes, text, info, error)) {
    case ReadOutcome::missing:
      m_document = nlohmann::json::object();
      m_loadedStamp = FileStamp{};
      return true;
    case ReadOutcome::failed: {
      // Permissions, I/O, or not a file at all: keep what we have and never overwrite it.
      const FileStamp stamp = currentStamp();
      m_loadFailure = "the settings file " + m_path + " cannot be read (" + error + ")";
      if (m_failedStamp != stamp) {
        m_failedStamp = stamp;
        logger().error("Settings file " + m_path + " could not be read (" + error +
                       "); settings changes will not be saved until it can");
      }
      return false;
    }
    case ReadOutcome::tooLarge:
      return moveAsideLocked("larger than " + mebibytes(kMaxFileBytes));
    case ReadOutcome::ok:
      break;
  }
  const FileStamp stamp{true,
                        static_cast<unsigned long long>(info.st_dev),
                        static_cast<unsigned long long>(info.st_ino),
                        static_cast<long long>(info.st_size),
                        nanoseconds(info.st_mtim),
                        nanoseconds(info.st_ctim)};
  std::string reason;
  if (auto document = parseDocument(text, reason)) {
    m_document = std::move(*document);
    m_loadedStamp = stamp;
    return true;
  }
  return moveAsideLocked(reason);
}

bool JsonFileUserDefaults::moveAsideLocked(const std::string& reason) const {
  // A settings file linked from elsewhere is moved aside where it lies; the link stays and the
  // next write creates its target anew.
  const std::string file = resolveSymlinks(m_path).value_or(m_path);
  const std::string base = file + ".corrupt-" + utcTimestamp();
  std::string target;
  int lastError = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      lastError = 0;
      break;
    }
    lastError = errno;
    if (lastError == EINVAL || lastError == ENOSYS) {
      // File systems without RENAME_NOREPLACE: check by hand (we hold the lock).
      if (::access(target.c_str(), F_OK) == 0) {
        continue;
      }
      lastError = ::rename(file.c_str(), target.c_str()) == 0 ? 0 : errno;
      break;
    }
    if (lastError != EEXIST) {
      break;
    }
  }
  const FileStamp stamp = currentStamp();
  if (lastError != 0) {
    m_loadFailure = "the settings file " + m_path + " is unreadable (" + reason +
                    ") and cannot be moved aside (" + std::strerror(lastError) + ")";
    if (m_failedStamp != stamp) {
      m_failedStamp = stamp;
      logger().error("Settings file " + m_path + " is unreadable (" + reason +
                     ") and could not be moved aside (" + std::strerror(lastError) +
                     "); using defaults and leaving the file untouched");
    }
    m_document = nlohmann::json::object();
    return false;
  }
  logger().error("Settings file " + m_path + " is unreadable (" + reason + "); moved it to " +
                 target + " and started from defaults");
  m_setAsideCopy = target;
  m_document = nlohmann::json::object();
  m_loadedStamp = stamp;
  return true;
}

std::optional<UserDefaultsValue> JsonFileUserDefaults::object(const std::string& key) const {
  const std::lock_guard lock(m_mutex);
  refreshLocked();
  const auto found = m_document.find(key);
  if (found == m_document.end()) {
    return std::nullopt;
  }
  return userdefaultsjson::fromJson(*found);
}

std::optional<std::string> JsonFileUserDefaults::setAsideCopy() const {
  const std::lock_guard lock(m_mutex);
  return m_setAsideCopy;
}

std::optional<std::string> JsonFileUserDefaults::unsavedReason() const {
  const std::lock_guard lock(m_mutex);
  return m_unsavedReason;
}

void JsonFileUserDefaults::set(const std::string& key, const UserDefaultsValue& value) {
  modify([&](nlohmann::json& document) { document[key] = userdefaultsjson::toJson(value); });
}

void JsonFileUserDefaults::remove(const std::string& key) {
  modify([&](nlohmann::json& document) { document.erase(key); });
}

template <typename Change>
void JsonFileUserDefaults::modify(Change change) {
  const std::lock_guard lock(m_mutex);
  // A change that cannot be written still holds for this run.
  const auto keepInMemory = [&](const std::string& why) {
    change(m_document);
    m_unsavedReason = why;
  };
  std::string error;
  if (!ensureDirectory(directoryOf(m_path), error)) {
    logger().error("Could not save settings to " + m_path + ": " + error);
    keepInMemory("the folder " + directoryOf(m_path) + " cannot be used (" + error + ")");
    return;
  }
  const FileLock fileLock(m_lockPath);
  if (!fileLock.locked()) {
    logger().error("Could not save settings to " + m_path + ": " + fileLock.error());
    keepInMemory(m_path + " cannot be written (" + fileLock.error() + ")");
    return;
  }
  // Another process may have written other keys since our last read: start from the file.
  if (!loadLocked()) {
    keepInMemory(m_loadFailure);
    return;
  }
  nlohmann::json updated = m_document;
  change(updated);
  if (updated == m_document) {
    m_unsavedReason.reset();  // the file holds it already
    return;
  }
  // Strings that are not UTF-8 cannot be written as JSON; replacing their bad bytes beats
  // losing the whole write.
  const std::string text =
      updated.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  m_document = std::move(updated);
  if (static_cast<long long>(text.size()) > kMaxFileBytes) {
    // Written, the file would be set aside at the next start with everything in it.
    logger().error("Could not save settings to " + m_path + ": they would take more than " +
                   mebibytes(kMaxFileBytes));
    m_unsavedReason = "the settings would take more than " + mebibytes(kMaxFileBytes);
    return;
  }
  if (!writeFileAtomically(m_path, text, error)) {
    // Keep the value for this session; the file keeps its last good content.
    logger().error("Could not save settings to " + m_path + ": " + error);
    m_unsavedReason = m_path + " cannot be written (" + error + ")";
    return;
  }
  m_unsavedReason.reset();
  m_loadedStamp = currentStamp();
}

}  // namespace penwhisk
