#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace penwhisk {

/// Creates `directory` and any missing parents, each new one with mode 0700.
bool ensureDirectory(const std::string& directory, std::string& error);

/// The file a path finally names: symbolic links followed one by one (a relative target counts
/// from the link's folder), also to a target that does not exist yet. `path` itself when it is no
/// link; nothing for a loop of links.
std::optional<std::string> resolveSymlinks(const std::string& path);

/// Replaces `path` with `contents` so that readers see the old file or the new one, never a part:
/// a temporary file in the same directory is written, flushed to disk and renamed over `path`,
/// then the directory itself is flushed so the rename survives a power cut. New files get 0600.
/// A `path` that is a symbolic link (a settings file kept in a dotfiles repository) is written
/// through: the link's target is replaced in its own folder and the link stays.
bool writeFileAtomically(const std::string& path, std::string_view contents, std::string& error);

/// An exclusive flock(2) on a lock file, held for the object's life. The lock file is never
/// removed: removing it would let two processes lock two different files.
class FileLock final {
 public:
  explicit FileLock(const std::string& lockPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool locked() const { return m_locked; }
  const std::string& error() const { return m_error; }

 private:
  int m_fd = -1;
  bool m_locked = false;
  std::string m_error;
};

}  // namespace penwhisk
