/*
 * Lists a repository's files from the service and downloads the ones matching the caller's globs
 * into the repository's local folder. listFiles tries the tree listing and falls back to the
 * revision description on a 404; both parsers pass every name through checkedFile. snapshot holds
 * RepoFolderLock while it reuses files the DownloadRecord verified (or that re-hash correctly),
 * checks free space, downloads the rest to ".part" files, checks size and SHA-256, renames, and
 * writes the record after every file. It marks the snapshot complete only at the end, and
 * ProgressReporter limits progress callbacks to whole percents.
 */
#include "runtime/hub/HubClient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/BoundedJson.h"
#include "runtime/ModelFileLimits.h"
#include "runtime/hub/DownloadRecord.h"
#include "runtime/hub/FileDigest.h"
#include "runtime/hub/HubError.h"
#include "runtime/hub/HubHttp.h"
#include "runtime/hub/HubPaths.h"

namespace penwhisk::runtime {
namespace {

// 32u << 20 is 33,554,432 bytes for one listing body.
constexpr std::size_t kMaxListingBytes = 32u << 20;

// A missing or non-string checksum means none, but a string that is not 64 hex digits throws;
// uppercase digits are lowered to match sha256OfFile's output.
std::optional<std::string> checkedSha256(const nlohmann::json& value, const std::string& file) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  std::string hex = value.get<std::string>();
  const bool ok =
      hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      });
  if (!ok) {
    throw HubError("The service gave an invalid SHA-256 for " + file);
  }
  std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return hex;
}

// Only an unsigned JSON number counts; a negative, fractional or string size stays unknown, which
// makes progress count files and bounds the download by modelFileLimits instead.
std::optional<uint64_t> sizeOf(const nlohmann::json& entry) {
  if (entry.is_object() && entry.contains("size") && entry["size"].is_number_unsigned()) {
    return entry["size"].get<uint64_t>();
  }
  return std::nullopt;
}

// Both checks throw rather than skip, so a single bad name fails the whole listing.
RepoFile checkedFile(const std::string& path) {
  if (!isSafeRepoFilePath(path)) {
    throw HubError("The service named a file that cannot be stored safely: \"" + path + "\"");
  }
  if (!DownloadRecord::isStorableName(path)) {
    throw HubError("The service named a file in the client's own folder: \"" + path + "\"");
  }
  RepoFile file;
  file.path = path;
  return file;
}

// GET /api/models/{repo}/tree/{revision}: [{"type": "file", "path", "size", "lfs": {"oid"}}].
std::vector<RepoFile> parseTree(const nlohmann::json& json) {
  if (!json.is_array()) {
    throw HubError("The service's file listing is not a list");
  }
  std::vector<RepoFile> files;
  for (const auto& entry : json) {
    // Entries that are not files, or that lack a string path, are skipped.
    if (!entry.is_object() || entry.value("type", "") != "file" || !entry.contains("path") ||
        !entry["path"].is_string()) {
      continue;
    }
    RepoFile file = checkedFile(entry["path"].get<std::string>());
    file.size = sizeOf(entry);
    // The lfs block gives the SHA-256 as "oid" and a size when the top level lacks one; the
    // top-level size wins when both exist.
    if (entry.contains("lfs") && entry["lfs"].is_object()) {
      const auto& lfs = entry["lfs"];
      if (lfs.contains("oid")) {
        file.sha256 = checkedSha256(lfs["oid"], file.path);
      }
      if (!file.size) {
        file.size = sizeOf(lfs);
      }
    }
    files.push_back(std::move(file));
  }
  return files;
}

// GET /api/models/{repo}/revision/{revision}: {"siblings": [{"rfilename", "size"?, "lfs"?}]}.
std::vector<RepoFile> parseSiblings(const nlohmann::json& json) {
  if (!json.is_object() || !json.contains("siblings") || !json["siblings"].is_array()) {
    throw HubError("The service's repository description has no file list");
  }
  std::vector<RepoFile> files;
  for (const auto& entry : json["siblings"]) {
    if (!entry.is_object() || !entry.contains("rfilename") || !entry["rfilename"].is_string()) {
      continue;
    }
    RepoFile file = checkedFile(entry["rfilename"].get<std::string>());
    file.size = sizeOf(entry);
    // Here the checksum sits under lfs.sha256; files without it are verified by their listed size
    // alone.
    if (entry.contains("lfs") && entry["lfs"].is_object() && entry["lfs"].contains("sha256")) {
      file.sha256 = checkedSha256(entry["lfs"]["sha256"], file.path);
    }
    files.push_back(std::move(file));
  }
  return files;
}

// A non-2xx status returns JSON null and writes the status back, so the caller can tell a 404
// apart; transport failures and oversized bodies throw in httpGetText, malformed JSON throws here.
nlohmann::json fetchJson(const std::string& url, long& status) {
  HttpTextResponse response = httpGetText(url, kMaxListingBytes);
  status = response.status;
  if (status < 200 || status >= 300) {
    return nullptr;
  }
  boundedJson::Reading reading = boundedJson::read(response.body);
  if (!reading) {
    throw HubError("The service's answer to " + url + " is not JSON (" + reading.error + ")");
  }
  return std::move(reading.value);
}

// Reports the fraction of all bytes at most once per whole percent, and 1 once at the end.
class ProgressReporter final {
 public:
  /// total counts the units of progress; totalBytes is what the files take, 0 when unknown.
  ProgressReporter(const HubProgressHandler& handler, uint64_t total, uint64_t totalBytes)
      : m_handler(handler), m_total(total), m_totalBytes(totalBytes) {}

  // The fraction is clamped to 1 and floored to a percent: total 200 and done 3 give 1.5%, percent
  // 1, sent only when above the last percent sent.
  void report(uint64_t done) {
    const double fraction =
        m_total == 0 ? 0.0
                     : std::min(1.0, static_cast<double>(done) / static_cast<double>(m_total));
    const int percent = static_cast<int>(std::floor(fraction * 100.0));
    if (percent > m_lastPercent) {
      m_lastPercent = percent;
      send(fraction);
    }
  }
  // Sends 1 unless 1 was already the last fraction sent, so reaching 100% through report gives no
  // second call.
  void finish() {
    if (m_lastFraction != 1.0) {
      send(1.0);
    }
  }

 private:
  void send(double fraction) {
    m_lastFraction = fraction;
    if (m_handler) {
      m_handler(fraction, m_totalBytes);
    }
  }

  // A reference: the reporter must not outlive the handler, which holds for the local reporters in
  // snapshot.
  const HubProgressHandler& m_handler;
  uint64_t m_total;
  uint64_t m_totalBytes;
  int m_lastPercent = -1;
  double m_lastFraction = -1.0;
};

bool matchesAny(const std::vector<std::string>& globs, const std::string& path) {
  return std::any_of(globs.begin(), globs.end(),
                     [&](const std::string& glob) { return matchesGlob(glob, path); });
}

// Downloads go to "<name>.part" and take the real name only by rename after the checks;
// bytesStillNeeded counts a file under its real name as in place.
std::filesystem::path partPathOf(const std::filesystem::path& file) {
  return file.string() + ".part";
}

/// "1.2 GB", "350.0 MB": decimal units as file managers show them, rounded up so that a
/// shortfall never reads as zero.
std::string formatBytes(uint64_t bytes) {
  struct Unit {
    double size;
    const char* name;
  };
  // The first unit the value reaches, rounded up to a tenth: 1,234,567 bytes gives ceil(12.34567)
  // = 13 tenths, "1.3 MB"; 999 bytes gives "999 bytes".
  for (const Unit unit : {Unit{1e9, "GB"}, Unit{1e6, "MB"}, Unit{1e3, "kB"}}) {
    if (static_cast<double>(bytes) >= unit.size) {
      const double tenths = std::ceil(static_cast<double>(bytes) / unit.size * 10.0);
      char text[32];
      std::snprintf(text, sizeof text, "%.1f %s", tenths / 10.0, unit.name);
      return text;
    }
  }
  return std::to_string(bytes) + " bytes";
}

/// What the files not yet in place still need on disk: their listed sizes less the partial
/// files already there. Nothing when a size is not listed.
std::optional<uint64_t> bytesStillNeeded(const std::filesystem::path& dir,
                                         const std::vector<const RepoFile*>& files) {
  uint64_t needed = 0;
  for (const RepoFile* file : files) {
    const std::filesystem::path local = dir / file->path;
    std::error_code error;
    if (std::filesystem::exists(local, error)) {
      continue;
    }
    if (!file->size) {
      return std::nullopt;
    }
    const uint64_t part = std::filesystem::file_size(partPathOf(local), error);
    // A size of 1,000 with a 300-byte part needs 700; a part larger than the size needs 0, and no
    // part (an error) needs the full size.
    needed += error ? *file->size : *file->size - std::min(part, *file->size);
  }
  return needed;
}

/// Throws when the disk holding dir lacks room for the files still needed.
void requireSpaceFor(const std::filesystem::path& dir, const std::vector<const RepoFile*>& files,
                     const std::string& afterwards) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(dir, error);
  const std::optional<uint64_t> needed = bytesStillNeeded(dir, files);
  // With an empty suffix this throws only on a known shortfall; a non-empty suffix always throws,
  // with the shortfall when it can be computed.
  if (!error && needed && *needed > space.available) {
    throw HubNoSpaceError("No space left on the device: " + formatBytes(*needed - space.available) +
                          " more is needed in " + dir.string() + afterwards);
  }
  if (!afterwards.empty()) {
    throw HubNoSpaceError("No space left on the device in " + dir.string() + afterwards);
  }
}

/// Refuses a listing that is not a model's: too many files, or a size no file of its kind has.
/// Bounded sizes also keep every sum of them (progress, free space) far from overflowing.
void requireAModelsFiles(const std::string& repo, const std::vector<RepoFile>& files) {
  if (files.size() > HubClient::kMaxModelFiles) {
    throw HubError("The service lists " + std::to_string(files.size()) + " files for " + repo +
                   "; a model has at most " + std::to_string(HubClient::kMaxModelFiles));
  }
  // Only listed sizes are checked here; an unlisted size is bounded during the download by the
  // same limit.
  for (const RepoFile& file : files) {
    const uint64_t limit = modelFileLimits::maxBytesOf(file.path);
    if (file.size && *file.size > limit) {
      throw HubError("The service lists " + file.path + " of " + repo + " with " +
                     std::to_string(*file.size) + " bytes, more than the " + std::to_string(limit) +
                     " a file of its kind may have");
    }
  }
}

}  // namespace

HubClient::HubClient(std::string endpoint, std::filesystem::path downloadBase)
    : m_endpoint(std::move(endpoint)), m_downloadBase(std::move(downloadBase)) {
  // Stripping trailing slashes keeps one slash when paths are appended; an endpoint of only
  // slashes becomes empty and falls back to the environment's.
  while (!m_endpoint.empty() && m_endpoint.back() == '/') {
    m_endpoint.pop_back();
  }
  if (m_endpoint.empty()) {
    m_endpoint = hubEndpointFromEnvironment();
  }
  if (m_downloadBase.empty()) {
    m_downloadBase = documentsDirectory() / "huggingface";
  }
}

std::filesystem::path HubClient::localRepoDir(const std::string& repo) const {
  // listFiles, completeSnapshot and snapshot all call this first, so an invalid id is refused
  // before any path or URL is built from it.
  if (!isValidRepoId(repo)) {
    throw HubError("Invalid repository id \"" + repo + "\"");
  }
  return m_downloadBase / "models" / repo;
}

std::vector<RepoFile> HubClient::listFiles(const std::string& repo,
                                           const std::string& revision) const {
  localRepoDir(repo);  // validates the id before it reaches a URL
  const std::string base = m_endpoint + "/api/models/" + repo;
  const std::string encodedRevision = percentEncode(revision, false);
  long status = 0;
  nlohmann::json tree = fetchJson(base + "/tree/" + encodedRevision + "?recursive=true", status);
  if (!tree.is_null()) {
    return parseTree(tree);
  }
  // Only a 404 leads to the revision description; any other status, or a failed fallback, ends in
  // the error below with the last status.
  if (status == 404) {
    // Services without the tree listing still describe a revision with its file names.
    nlohmann::json description = fetchJson(base + "/revision/" + encodedRevision, status);
    if (!description.is_null()) {
      return parseSiblings(description);
    }
  }
  throw HubError("Could not list the files of " + repo + ": HTTP error " + std::to_string(status));
}

std::optional<std::filesystem::path> HubClient::completeSnapshot(
    const std::string& repo, const std::string& revision) const {
  const std::filesystem::path dir = localRepoDir(repo);
  if (DownloadRecord::read(dir).isComplete(dir, revision)) {
    return dir;
  }
  return std::nullopt;
}

std::filesystem::path HubClient::snapshot(const std::string& repo,
                                          const std::vector<std::string>& globs,
                                          const HubProgressHandler& progress,
                                          const std::string& revision, std::stop_token stop) const {
  const std::filesystem::path dir = localRepoDir(repo);
  std::vector<RepoFile> listed;
  try {
    listed = listFiles(repo, revision);
  } catch (const HubError&) {
    // Offline or the service is down: a complete earlier download is as good as a fresh one.
    if (DownloadRecord::read(dir).isComplete(dir, revision)) {
      ProgressReporter(progress, 0, 0).finish();
      return dir;
    }
    throw;
  }

  try {
    // The lock covers reading the record, downloading and writing it, so a waiting process reads
    // the record this one wrote.
    const RepoFolderLock lock(dir);
    DownloadRecord record = DownloadRecord::read(dir);
    std::vector<RepoFile> wanted;
    for (auto& file : listed) {
      // Filtering before the limits means files outside the globs never count toward
      // kMaxModelFiles.
      if (matchesAny(globs, file.path)) {
        wanted.push_back(std::move(file));
      }
    }
    requireAModelsFiles(repo, wanted);

    // Progress counts bytes when the listing gives every size, otherwise whole files.
    const bool bySize = std::all_of(wanted.begin(), wanted.end(),
                                    [](const RepoFile& file) { return file.size.has_value(); });
    // Files of 100 and 300 bytes make a total of 400 when every size is known; otherwise each file
    // counts 1 and in-file byte progress is skipped.
    const auto units = [bySize](const RepoFile& file) -> uint64_t {
      return bySize ? *file.size : 1;
    };
    uint64_t total = 0;
    uint64_t done = 0;
    std::vector<const RepoFile*> missing;
    std::map<std::string, DownloadRecord::Entry> snapshotFiles;
    for (const RepoFile& file : wanted) {
      total += units(file);
      const auto entry = record.verified(dir, file.path);
      // A recorded entry is reused only when it agrees with every size and checksum the listing
      // gives.
      bool reuse = entry && (!file.size || entry->size == *file.size) &&
                   (!file.sha256 || entry->sha256 == file.sha256);
      const std::filesystem::path local = dir / file.path;
      std::error_code error;
      // A file absent from the record is re-hashed only when the listing gives both size and
      // SHA-256; otherwise it is downloaded again.
      if (!reuse && file.sha256 && file.size && std::filesystem::is_regular_file(local, error) &&
          std::filesystem::file_size(local, error) == *file.size &&
          sha256OfFile(local) == *file.sha256) {
        // Present but not recorded (the record was lost): verified now, so kept.
        record.setVerified(file.path, {*file.size, file.sha256});
        reuse = true;
      }
      if (reuse) {
        // The size is read from disk; a vanished file throws filesystem_error, handled at the end.
        const uint64_t size = std::filesystem::file_size(local);
        done += units(file);
        snapshotFiles[file.path] = {size, file.sha256};
      } else {
        missing.push_back(&file);
      }
    }

    // Announced sizes are checked first: a download that cannot fit is not started.
    requireSpaceFor(dir, missing, "");
    ProgressReporter reporter(progress, total, bySize ? total : 0);
    // Reused files count at once: 300 of 400 bytes reports 75%.
    reporter.report(done);
    try {
      for (const RepoFile* file : missing) {
        // Stops are checked here between files; within a file httpDownloadResuming gets the token.
        if (stop.stop_requested()) {
          throw HubStoppedError("The download of " + repo + " was stopped");
        }
        const std::filesystem::path local = dir / file->path;
        const std::filesystem::path part = partPathOf(local);
        std::filesystem::create_directories(local.parent_path());
        const std::string url = m_endpoint + "/" + repo + "/resolve/" +
                                percentEncode(revision, false) + "/" +
                                percentEncode(file->path, true);
        // At most two attempts: the second only when the first resumed an existing part.
        for (int attempt = 0;; ++attempt) {
          const bool resumed = std::filesystem::exists(part);
          const uint64_t maxSize = modelFileLimits::maxBytesOf(file->path);
          httpDownloadResuming(
              url, part, file->size, maxSize,
              [&](uint64_t fileSize) {
                if (bySize) {
                  // fileSize includes bytes resumed from an earlier part, so progress never drops
                  // back.
                  reporter.report(done + fileSize);
                }
              },
              stop);
          const uint64_t size = std::filesystem::file_size(part);
          std::string problem;
          // The size is checked first, so a wrong length is never hashed.
          if (file->size && size != *file->size) {
            problem =
                "has " + std::to_string(size) + " bytes instead of " + std::to_string(*file->size);
          } else if (file->sha256 && sha256OfFile(part) != *file->sha256) {
            problem = "does not match its SHA-256 checksum";
          }
          if (problem.empty()) {
            // Should the record write below fail after this rename, the next snapshot re-hashes
            // the file through the unrecorded path above.
            std::filesystem::rename(part, local);
            done += units(*file);
            reporter.report(done);
            record.setVerified(file->path, {size, file->sha256});
            record.write(dir);
            snapshotFiles[file->path] = {size, file->sha256};
            break;
          }
          // Removing the failed part makes the retry download the whole file from the start.
          std::filesystem::remove(part);
          // A partial file left from an older version of the file spoils the whole; one fresh try.
          if (!resumed || attempt > 0) {
            throw HubError("The download of " + file->path + " from " + repo + " " + problem);
          }
        }
      }
    } catch (const HubNoSpaceError&) {
      // With a non-empty suffix this always throws, recomputing the shortfall from the parts now
      // on disk.
      requireSpaceFor(dir, missing,
                      "; what was downloaded so far is kept and the next load goes on from there");
    }
    // Reached only when every wanted file was reused or downloaded; snapshotFiles lists exactly
    // those.
    record.setComplete(revision, std::move(snapshotFiles));
    record.write(dir);
    reporter.finish();
  } catch (const std::filesystem::filesystem_error& error) {
    // A full disk keeps its own error type so callers can tell it apart; other filesystem failures
    // become HubError.
    if (error.code() == std::errc::no_space_on_device) {
      throw HubNoSpaceError("No space left on the device in " + dir.string() + ": " + error.what());
    }
    throw HubError("Could not store the files of " + repo + ": " + error.what());
  }
  return dir;
}

}  // namespace penwhisk::runtime
