#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace penwhisk::runtime {

/// One file of a repository as the service lists it.
struct RepoFile {
  std::string path;                   // relative, '/'-separated, already checked to be safe
  std::optional<uint64_t> size;       // bytes, when listed
  std::optional<std::string> sha256;  // lowercase hex, for files kept in large-file storage
};

/// Called with the completed fraction (0 to 1) of all bytes a snapshot needs and those bytes in
/// all (0 where the listing does not give every size), from the downloading thread, at most once
/// per whole percent and once with 1 at the end.
using HubProgressHandler = std::function<void(double fraction, uint64_t totalBytes)>;

/// Client of the model-hosting service (the Hugging Face hub's HTTP interface). Lists a
/// repository's files, downloads the ones a model needs into a folder of its own with resume,
/// size and SHA-256 checks and atomic renames, and reuses what it verified before, also when the
/// service cannot be reached. Downloaded files are only ever read as data. Safe to use from one
/// thread at a time per instance; loads of the same repository from several instances or
/// processes wait for each other.
class HubClient final {
 public:
  /// The most files a snapshot takes: real models have a few dozen at most (weight shards and
  /// small JSON files).
  static constexpr std::size_t kMaxModelFiles = 256;

  /// endpoint: empty for HF_ENDPOINT or the public service. downloadBase: empty for
  /// <documents>/huggingface; repositories go to <downloadBase>/models/<repo>.
  explicit HubClient(std::string endpoint = {}, std::filesystem::path downloadBase = {});

  const std::string& endpoint() const { return m_endpoint; }
  const std::filesystem::path& downloadBase() const { return m_downloadBase; }

  /// The local folder of a repository. Throws HubError for an invalid repository id.
  std::filesystem::path localRepoDir(const std::string& repo) const;

  /// The files of repo at revision, from the tree listing (sizes and SHA-256) or, where that is
  /// not offered, the revision listing. Throws HubError when the service fails or names a file
  /// that cannot be stored safely.
  std::vector<RepoFile> listFiles(const std::string& repo, const std::string& revision) const;

  /// Makes every file of repo matching one of globs present and verified in localRepoDir(repo)
  /// and returns that folder. A listing with more than kMaxModelFiles such files, or one that
  /// gives a file more bytes than a file of its kind may have (modelFileLimits), is refused
  /// before any download; a file listed without a size is stopped at that bound. When the listing
  /// fails but an earlier snapshot of the revision is complete on disk, that snapshot is used. A
  /// stop requested through `stop` ends the download with HubStoppedError; the files and the
  /// partial file so far stay for the next snapshot, which resumes. Throws HubError.
  std::filesystem::path snapshot(const std::string& repo, const std::vector<std::string>& globs,
                                 const HubProgressHandler& progress,
                                 const std::string& revision = "main",
                                 std::stop_token stop = {}) const;

  /// The folder of repo when an earlier snapshot of revision is complete on disk; asks the
  /// service nothing.
  std::optional<std::filesystem::path> completeSnapshot(const std::string& repo,
                                                        const std::string& revision = "main") const;

 private:
  std::string m_endpoint;
  std::filesystem::path m_downloadBase;
};

}  // namespace penwhisk::runtime
