/*
 * Keeps, in a JSON file inside a repository folder, the size and optional SHA-256 of each
 * downloaded file and the revision whose file set was fully downloaded, so a later load can trust
 * files whose size on disk still matches. read parses the file leniently, dropping malformed
 * entries; verified and isComplete check sizes on disk; setVerified and setComplete change only
 * the record in memory until write replaces the file through a temporary and a rename.
 * RepoFolderLock holds an exclusive flock on a lock file in the same folder for as long as it
 * lives, so holders of the lock work on the folder one at a time.
 */
#include "runtime/hub/DownloadRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/BoundedJson.h"
#include "runtime/hub/HubError.h"
#include "runtime/hub/HubPaths.h"

namespace penwhisk::runtime {
namespace {

// A record of HubClient::kMaxModelFiles files, each listed twice, takes well under this; a
// larger one was not written by this client and is read as empty.
constexpr uint64_t kMaxRecordBytes = 1u << 20;

std::filesystem::path recordPath(const std::filesystem::path& repoDir) {
  return repoDir / DownloadRecord::kFolderName / "download.json";
}

// Each entry is written as {"size": n, "sha256": hex}, with null for a missing hash.
nlohmann::json toJson(const std::map<std::string, DownloadRecord::Entry>& files) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, entry] : files) {
    out[name] = {{"size", entry.size},
                 {"sha256", entry.sha256 ? nlohmann::json(*entry.sha256) : nlohmann::json()}};
  }
  return out;
}

// The entries of a "files" object; names that may not be stored are left out and reported
// through unsafeNames.
std::map<std::string, DownloadRecord::Entry> fromJson(const nlohmann::json& files,
                                                      bool& unsafeNames) {
  std::map<std::string, DownloadRecord::Entry> out;
  if (!files.is_object()) {
    return out;
  }
  for (const auto& [name, value] : files.items()) {
    if (!DownloadRecord::isStorableName(name)) {
      unsafeNames = true;
      continue;
    }
    // Entries whose size is missing, negative or not an integer are dropped silently, without
    // setting unsafeNames.
    if (!value.is_object() || !value.contains("size") || !value["size"].is_number_unsigned()) {
      continue;
    }
    DownloadRecord::Entry entry;
    entry.size = value["size"].get<uint64_t>();
    if (value.contains("sha256") && value["sha256"].is_string()) {
      entry.sha256 = value["sha256"].get<std::string>();
    }
    out[name] = entry;
  }
  return out;
}

// is_regular_file is asked first, so a missing file or a directory fails before its size is read.
bool hasSize(const std::filesystem::path& file, uint64_t size) {
  std::error_code error;
  return std::filesystem::is_regular_file(file, error) &&
         std::filesystem::file_size(file, error) == size && !error;
}

}  // namespace

// A name equal to the record folder or inside it is refused, while one that merely starts with its
// name is allowed.
bool DownloadRecord::isStorableName(std::string_view name) {
  const std::string_view folder = kFolderName;
  const bool inOwnFolder = name.substr(0, folder.size()) == folder &&
                           (name.size() == folder.size() || name[folder.size()] == '/');
  return isSafeRepoFilePath(name) && !inOwnFolder;
}

// Any failure gives an empty record, so every file is then treated as unverified.
DownloadRecord DownloadRecord::read(const std::filesystem::path& repoDir) {
  DownloadRecord record;
  std::error_code error;
  // The size is checked before reading, so a file over 1 MiB is never loaded into memory.
  const uint64_t size = std::filesystem::file_size(recordPath(repoDir), error);
  std::ifstream in(recordPath(repoDir), std::ios::binary);
  if (error || size > kMaxRecordBytes || !in) {
    return record;
  }
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json json = boundedJson::read(text.str()).value;
  // A top level that is not an object yields an empty record.
  if (!json.is_object()) {
    return record;
  }
  if (json.contains("files")) {
    bool unsafeNames = false;  // such an entry is dropped, the others stay
    record.m_files = fromJson(json["files"], unsafeNames);
  }
  if (json.contains("complete") && json["complete"].is_object() &&
      json["complete"].contains("revision") && json["complete"]["revision"].is_string()) {
    bool unsafeNames = false;
    if (json["complete"].contains("files")) {
      record.m_completeFiles = fromJson(json["complete"]["files"], unsafeNames);
    }
    // A snapshot that names a file outside the folder was not written by this client.
    if (!unsafeNames) {
      record.m_completeRevision = json["complete"]["revision"].get<std::string>();
    } else {
      // The revision also stays unset, so isComplete then fails for every revision.
      record.m_completeFiles.clear();
    }
  }
  return record;
}

// Only the size on disk is compared; the stored hash is returned but not checked here.
std::optional<DownloadRecord::Entry> DownloadRecord::verified(const std::filesystem::path& repoDir,
                                                              const std::string& file) const {
  const auto it = m_files.find(file);
  if (it == m_files.end() || !hasSize(repoDir / file, it->second.size)) {
    return std::nullopt;
  }
  return it->second;
}

void DownloadRecord::setVerified(const std::string& file, Entry entry) {
  m_files[file] = std::move(entry);
}

void DownloadRecord::setComplete(const std::string& revision, std::map<std::string, Entry> files) {
  m_completeRevision = revision;
  m_completeFiles = std::move(files);
}

// An empty file list with the matching revision counts as complete.
bool DownloadRecord::isComplete(const std::filesystem::path& repoDir,
                                const std::string& revision) const {
  if (m_completeRevision != revision) {
    return false;
  }
  for (const auto& [name, entry] : m_completeFiles) {
    if (!hasSize(repoDir / name, entry.size)) {
      return false;
    }
  }
  return true;
}

void DownloadRecord::write(const std::filesystem::path& repoDir) const {
  nlohmann::json json = {{"files", toJson(m_files)}};
  if (m_completeRevision) {
    json["complete"] = {{"revision", *m_completeRevision}, {"files", toJson(m_completeFiles)}};
  }
  const std::filesystem::path path = recordPath(repoDir);
  const std::filesystem::path temporary = path.string() + ".tmp";
  std::error_code error;
  // A failure here is left to show up when the temporary file is opened below.
  std::filesystem::create_directories(path.parent_path(), error);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << json.dump(2);
    out.flush();
    if (!out) {
      throw HubError("Could not write " + temporary.string());
    }
  }
  // The rename replaces the record in one step, so a reader sees the old record or the new one,
  // never a half-written file.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    throw HubError("Could not write " + path.string() + ": " + error.message());
  }
}

RepoFolderLock::RepoFolderLock(const std::filesystem::path& repoDir) {
  const std::filesystem::path folder = repoDir / DownloadRecord::kFolderName;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw HubError("Could not create " + folder.string() + ": " + error.message());
  }
  // O_CREAT lets the first user create the lock file; O_CLOEXEC keeps it out of child processes.
  m_fd = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (m_fd < 0) {
    throw HubError("Could not open the lock file in " + folder.string());
  }
  // Blocks until another holder releases the lock, retrying when a signal interrupts the wait.
  while (::flock(m_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      break;  // a file system without locks: go on unlocked rather than fail the load
    }
  }
}

// Closing the descriptor also releases the flock.
RepoFolderLock::~RepoFolderLock() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

}  // namespace penwhisk::runtime
