#include "platform/linux/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace penwhisk {

namespace {

std::string describe(const std::string& what, int errorNumber) {
  return what + ": " + std::strerror(errorNumber);
}

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

bool writeAll(int fd, std::string_view contents) {
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool ensureDirectory(const std::string& directory, std::string& error) {
  if (directory.empty()) {
    return true;
  }
  std::string prefix;
  std::size_t position = 0;
  while (position != std::string::npos) {
    position = directory.find('/', position + 1);
    prefix = directory.substr(0, position);
    if (prefix.empty() || prefix == "/") {
      continue;
    }
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      error = describe("cannot create " + prefix, errno);
      return false;
    }
  }
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = directory + " is not a directory";
    return false;
  }
  return true;
}

std::optional<std::string> resolveSymlinks(const std::string& path) {
  // The kernel's own bound on links followed in one lookup.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return current;
    }
    std::vector<char> target(static_cast<std::size_t>(PATH_MAX) + 1);
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size() - 1);
    if (length <= 0) {
      return current;
    }
    const std::string next(target.data(), static_cast<std::size_t>(length));
    current = next.front() == '/' ? next : parentOf(current) + "/" + next;
  }
  return std::nullopt;
}

bool writeFileAtomically(const std::string& linkOrPath, std::string_view contents,
                         std::string& error) {
  const auto resolved = resolveSymlinks(linkOrPath);
  if (!resolved) {
    error = linkOrPath + " is a loop of symbolic links";
    return false;
  }
  const std::string& path = *resolved;
  const std::string directory = parentOf(path);
  std::string pattern = path + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = describe("cannot create a temporary file in " + directory, errno);
    return false;
  }
  const std::string tempPath(name.data());
  const auto fail = [&](const std::string& what) {
    error = describe(what, errno);
    ::close(fd);
    ::unlink(tempPath.c_str());
    return false;
  };
  if (!writeAll(fd, contents)) {
    return fail("cannot write " + tempPath);
  }
  if (::fsync(fd) != 0) {
    return fail("cannot flush " + tempPath);
  }
  if (::close(fd) != 0) {
    error = describe("cannot close " + tempPath, errno);
    ::unlink(tempPath.c_str());
    return false;
  }
  if (::rename(tempPath.c_str(), path.c_str()) != 0) {
    error = describe("cannot rename " + tempPath + " to " + path, errno);
    ::unlink(tempPath.c_str());
    return false;
  }
  // The new file is in place; a failed directory flush only weakens durability, so it is not
  // reported as a failed write.
  const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    ::fsync(directoryFd);
    ::close(directoryFd);
  }
  return true;
}

FileLock::FileLock(const std::string& lockPath) {
  m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_fd < 0) {
    m_error = describe("cannot open " + lockPath, errno);
    return;
  }
  int result = 0;
  do {
    result = ::flock(m_fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    m_error = describe("cannot lock " + lockPath, errno);
    return;
  }
  m_locked = true;
}

FileLock::~FileLock() {
  if (m_fd >= 0) {
    ::close(m_fd);  // closing releases the lock
  }
}

}  // namespace penwhisk
