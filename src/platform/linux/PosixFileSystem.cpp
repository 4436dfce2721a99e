/*
 * Answers existence with stat(2) and has no property lists to read, so `propertyList` is always
 * empty.
 */
#include "platform/linux/PosixFileSystem.h"

#include <sys/stat.h>

namespace penwhisk {

bool PosixFileSystem::fileExists(const std::string& path) const {
  struct stat info {};
  // An embedded NUL would make `c_str()` name a shorter, different path.
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

std::optional<ApplicationBundle::InfoDictionary> PosixFileSystem::propertyList(
    const std::string& path) const {
  (void)path;
  return std::nullopt;
}

}  // namespace penwhisk
