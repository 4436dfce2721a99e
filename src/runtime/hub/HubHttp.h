#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace penwhisk::runtime {

/// A whole response held in memory (listings).
struct HttpTextResponse {
  long status = 0;
  std::string body;
};

/// GET url with redirects followed (http and https only, no credentials sent anywhere). The body
/// is limited to maxBytes. Throws HubError when the transfer fails; any HTTP status is returned.
HttpTextResponse httpGetText(const std::string& url, std::size_t maxBytes);

/// Downloads url into partFile, resuming from the bytes already there with a Range request.
/// A server that ignores the range sends the whole file, which then replaces the partial one.
/// A range the server cannot satisfy (the partial file is stale) restarts once from empty.
/// onBytes gets the file's current size after each write. A body that would grow the file past
/// expectedSize, when it is known, or else past maxSize, is refused. Throws HubError for transfer
/// and HTTP errors, HubNoSpaceError for a full disk; a file that could not be written further is
/// kept as far as it got, for the next resume. A stop requested through `stop` ends the transfer
/// within about a second with HubStoppedError, the partial file kept.
void httpDownloadResuming(const std::string& url, const std::filesystem::path& partFile,
                          std::optional<uint64_t> expectedSize, uint64_t maxSize,
                          const std::function<void(uint64_t fileSize)>& onBytes,
                          std::stop_token stop = {});

}  // namespace penwhisk::runtime
