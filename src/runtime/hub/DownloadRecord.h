#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace penwhisk::runtime {

/// What the client knows about one repository folder: the files it has verified (size, and
/// SHA-256 when the service gave one) and whether a whole snapshot of a revision completed. Kept
/// in <folder>/.penwhisk/download.json, written atomically after every verified file, so an
/// interrupted download keeps what it finished and reuse needs no re-hashing.
class DownloadRecord final {
 public:
  struct Entry {
    uint64_t size = 0;
    std::optional<std::string> sha256;
  };

  /// The folder the client keeps its own files in, inside a repository folder. The server's
  /// files may not be placed there.
  static constexpr const char* kFolderName = ".penwhisk";

  /// Whether a repository file may have this name: a relative path that stays inside the
  /// repository folder (isSafeRepoFilePath) and outside kFolderName. Names the service lists and
  /// names read back from a record both pass it before they form a path.
  static bool isStorableName(std::string_view name);

  /// Reads the record of a repository folder; a missing, unreadable or oversized record is
  /// empty. Entries
  /// whose names fail isStorableName are dropped, and a complete snapshot that lists one is not
  /// complete.
  static DownloadRecord read(const std::filesystem::path& repoDir);

  /// The entry for a file when it was verified and still has that size on disk.
  std::optional<Entry> verified(const std::filesystem::path& repoDir,
                                const std::string& file) const;
  void setVerified(const std::string& file, Entry entry);

  /// The revision of the last complete snapshot, with its files.
  void setComplete(const std::string& revision, std::map<std::string, Entry> files);
  /// Whether a complete snapshot of revision is on disk, every file with its verified size.
  bool isComplete(const std::filesystem::path& repoDir, const std::string& revision) const;

  /// Writes the record atomically. Throws HubError.
  void write(const std::filesystem::path& repoDir) const;

 private:
  std::map<std::string, Entry> m_files;
  std::optional<std::string> m_completeRevision;
  std::map<std::string, Entry> m_completeFiles;
};

/// An exclusive lock on a repository folder (flock on .penwhisk/lock), so that two loads of the
/// same model (a quick second switch, a second process) never write the same partial file.
class RepoFolderLock final {
 public:
  /// Waits for the lock. Throws HubError when the folder cannot be created.
  explicit RepoFolderLock(const std::filesystem::path& repoDir);
  ~RepoFolderLock();
  RepoFolderLock(const RepoFolderLock&) = delete;
  RepoFolderLock& operator=(const RepoFolderLock&) = delete;

 private:
  int m_fd = -1;
};

}  // namespace penwhisk::runtime
