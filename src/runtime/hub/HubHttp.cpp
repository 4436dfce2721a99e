#include "runtime/hub/HubHttp.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "runtime/hub/HubError.h"

namespace penwhisk::runtime {
namespace {

constexpr long kConnectTimeoutSeconds = 60;
// A transfer that delivers nothing for this long has stalled (CDNs can be slow, never silent).
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 10;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Redirects to a CDN are normal for weights. Only http(s) is followed, and libcurl never passes
// credentials to another host (we send none in any case).
CurlHandle makeHandle(const std::string& url) {
  CurlHandle curl(curl_easy_init());
  if (!curl) {
    throw HubError("Could not start a network transfer");
  }
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "penwhisk");
  return curl;
}

std::string transferError(CURLcode code, const char* detail) {
  return detail != nullptr && detail[0] != '\0' ? std::string(detail)
                                                : std::string(curl_easy_strerror(code));
}

struct TextSink {
  std::string body;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
};

size_t writeText(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  const size_t bytes = size * count;
  if (sink->body.size() + bytes > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;
  }
  sink->body.append(data, bytes);
  return bytes;
}

// The state of one ranged download while libcurl runs it.
struct FileSink {
  CURL* curl = nullptr;
  std::FILE* file = nullptr;
  uint64_t offset = 0;  // bytes already in the file when the request was made
  uint64_t size = 0;    // bytes in the file now
  std::optional<uint64_t> expectedSize;
  uint64_t maxSize = 0;  // when no size is expected
  const std::function<void(uint64_t)>* onBytes = nullptr;
  std::string contentRange;  // of the current (last) response
  bool started = false;
  long refusedStatus = 0;  // a status whose body must not reach the file
  std::string failure;     // why the body was refused
  int writeError = 0;      // errno of a write that failed; what reached the file stays good
};

size_t readHeader(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.substr(0, 5) == "HTTP/") {
    sink->contentRange.clear();  // a new response after a redirect
  } else if (line.size() > 14) {
    std::string name(line.substr(0, 14));
    for (char& c : name) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (name == "content-range:") {
      std::string_view value = line.substr(14);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
        value.remove_suffix(1);
      }
      sink->contentRange = std::string(value);
    }
  }
  return bytes;
}

// "bytes 100-199/200" → 100.
std::optional<uint64_t> rangeStart(const std::string& contentRange) {
  if (contentRange.rfind("bytes ", 0) != 0) {
    return std::nullopt;
  }
  uint64_t value = 0;
  std::size_t i = 6;
  for (; i < contentRange.size() && contentRange[i] >= '0' && contentRange[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(contentRange[i] - '0');
  }
  if (i == 6 || i >= contentRange.size() || contentRange[i] != '-') {
    return std::nullopt;
  }
  return value;
}

// Decides on the first bytes of a body whether and where they go.
bool startBody(FileSink& sink) {
  sink.started = true;
  long status = 0;
  curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 206 && sink.offset > 0) {
    if (rangeStart(sink.contentRange) != sink.offset) {
      sink.failure = "the server resumed at a different position";
      return false;
    }
    return true;
  }
  if (status == 200) {
    if (sink.offset > 0) {
      // The server sent the whole file instead of the rest: start over.
      if (std::fflush(sink.file) != 0 || ::ftruncate(::fileno(sink.file), 0) != 0 ||
          std::fseek(sink.file, 0, SEEK_SET) != 0) {
        sink.failure = "could not reset the partial file";
        return false;
      }
      sink.offset = 0;
      sink.size = 0;
    }
    return true;
  }
  sink.refusedStatus = status;
  return false;
}

// Called by libcurl while data arrives and at least once a second while none does.
int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

size_t writeFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t bytes = size * count;
  if (!sink->started && !startBody(*sink)) {
    return 0;
  }
  if (sink->expectedSize && sink->size + bytes > *sink->expectedSize) {
    sink->failure = "the server sent more bytes than the file has";
    return 0;
  }
  if (!sink->expectedSize && sink->size + bytes > sink->maxSize) {
    sink->failure = "the file grew past the " + std::to_string(sink->maxSize) +
                    " bytes a file of its kind may have";
    return 0;
  }
  if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
    sink->writeError = errno != 0 ? errno : EIO;
    return 0;
  }
  sink->size += bytes;
  if (*sink->onBytes) {
    (*sink->onBytes)(sink->size);
  }
  return bytes;
}

bool isNoSpace(int error) {
  return error == ENOSPC || error == EDQUOT;
}

[[noreturn]] void throwWriteError(const std::filesystem::path& path, int error) {
  if (isNoSpace(error)) {
    throw HubNoSpaceError("No space left on the device for " + path.string());
  }
  throw HubError("Could not write " + path.string() + ": " + std::strerror(error));
}

std::FILE* openPart(const std::filesystem::path& path, bool append) {
  std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (file == nullptr) {
    throwWriteError(path, errno);
  }
  return file;
}

/// 0, or the errno of the first step that failed.
int closePart(std::FILE* file) {
  int error = 0;
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
    error = errno;
  }
  if (std::fclose(file) != 0 && error == 0) {
    error = errno;
  }
  return error;
}

}  // namespace

HttpTextResponse httpGetText(const std::string& url, std::size_t maxBytes) {
  CurlHandle curl = makeHandle(url);
  TextSink sink;
  sink.maxBytes = maxBytes;
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeText);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl.get());
  if (sink.tooLarge) {
    throw HubError("The answer of " + url + " is too large");
  }
  if (code != CURLE_OK) {
    throw HubError("Could not reach " + url + ": " + transferError(code, errorText));
  }
  HttpTextResponse response;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

void httpDownloadResuming(const std::string& url, const std::filesystem::path& partFile,
                          std::optional<uint64_t> expectedSize, uint64_t maxSize,
                          const std::function<void(uint64_t fileSize)>& onBytes,
                          std::stop_token stop) {
  for (int attempt = 0;; ++attempt) {
    std::error_code error;
    const bool exists = std::filesystem::exists(partFile, error);
    uint64_t offset = exists ? std::filesystem::file_size(partFile, error) : 0;
    if (error || (expectedSize && offset > *expectedSize)) {
      offset = 0;
    }
    if (expectedSize && offset == *expectedSize && offset > 0) {
      return;  // complete already; the caller verifies it
    }

    CurlHandle curl = makeHandle(url);
    FileSink sink;
    sink.curl = curl.get();
    sink.file = openPart(partFile, offset > 0);
    sink.offset = offset;
    sink.size = offset;
    sink.expectedSize = expectedSize;
    sink.maxSize = maxSize;
    sink.onBytes = &onBytes;
    HeaderList headers;
    if (offset > 0) {
      headers.reset(
          curl_slist_append(nullptr, ("Range: bytes=" + std::to_string(offset) + "-").c_str()));
      curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    }
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeFile);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, checkStop);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl.get());
    long status = sink.refusedStatus;
    if (status == 0) {
      curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    }
    const int closeError = closePart(sink.file);

    if (sink.writeError != 0 || closeError != 0) {
      // The part holds good bytes up to where writing stopped: kept for the next resume.
      throwWriteError(partFile, sink.writeError != 0 ? sink.writeError : closeError);
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
      throw HubStoppedError("The download of " + url + " was stopped");
    }
    if (!sink.failure.empty()) {
      // What the body held does not fit the file; keeping it would only spoil a resume.
      std::filesystem::remove(partFile, error);
      throw HubError("Could not download " + url + ": " + sink.failure);
    }
    if (status == 416 && offset > 0 && attempt == 0) {
      std::filesystem::remove(partFile, error);
      continue;
    }
    if (status != 200 && status != 206 && (code == CURLE_OK || sink.refusedStatus != 0)) {
      throw HubError("Could not download " + url + ": HTTP error " + std::to_string(status));
    }
    if (code != CURLE_OK) {
      throw HubError("Could not download " + url + ": " + transferError(code, errorText));
    }
    if (!sink.started && status == 200 && offset > 0) {
      // An empty full answer to a ranged request: the file is empty now.
      std::filesystem::resize_file(partFile, 0, error);
    }
    return;
  }
}

}  // namespace penwhisk::runtime
