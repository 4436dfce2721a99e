#include "llm/HttpStreaming.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace penwhisk {
namespace {

void ensureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

struct Transfer {
  CURL* curl = nullptr;
  HttpResponseHandler* handler = nullptr;
  std::chrono::steady_clock::time_point lastActivity;
  std::string reason;       // of the last status line
  std::string contentType;  // of the last head
  bool headDelivered = false;
  bool stopped = false;  // the handler asked to stop
};

// "HTTP/1.1 429 Too Many Requests" gives "Too Many Requests"; HTTP/2 sends no reason.
std::string reasonPhrase(std::string_view statusLine) {
  std::string_view rest = statusLine;
  for (int field = 0; field < 2; ++field) {
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos) {
      return {};
    }
    rest.remove_prefix(blank + 1);
  }
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
    rest.remove_suffix(1);
  }
  return std::string(rest.substr(0, 200));
}

// Statuses that announce a further response head instead of being one (100 Continue, 103 Early
// Hints); any other status, 199 included, is the final one.
bool isInterimStatus(long status) {
  return status == 100 || status == 103;
}

// The value of a "Content-Type: text/html; charset=utf-8" line, trimmed and cut to a length
// fit for a message, or nothing for another line.
std::optional<std::string> contentTypeValue(std::string_view line) {
  constexpr std::string_view kName = "content-type:";
  if (line.size() < kName.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kName.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) {
      return std::nullopt;
    }
  }
  std::string_view value = line.substr(kName.size());
  const auto first = value.find_first_not_of(" \t");
  const auto last = value.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    return std::string();
  }
  return std::string(value.substr(first, std::min<std::size_t>(last - first + 1, 200)));
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.lastActivity = std::chrono::steady_clock::now();
  const std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {
    transfer.reason = reasonPhrase(line);
    transfer.contentType.clear();
  } else if (auto type = contentTypeValue(line)) {
    transfer.contentType = std::move(*type);
  }
  if (line != "\r\n" && line != "\n") {
    return length;
  }
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (isInterimStatus(status) || transfer.headDelivered) {
    return length;
  }
  transfer.headDelivered = true;
  if (!transfer.handler->onStatus(status, transfer.reason, transfer.contentType)) {
    transfer.stopped = true;
    return 0;
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.lastActivity = std::chrono::steady_clock::now();
  if (!transfer.handler->onBody(std::string_view(data, length))) {
    transfer.stopped = true;
    return 0;
  }
  return length;
}

// How a run of the transfer loop ended.
enum class LoopEnd { done, idleExpired, cancelled, failed };

// Drives `easy` on a multi handle of its own until it ends, the idle limit passes or
// `cancellation` wakes it. `result` is the transfer's code once done.
LoopEnd runTransfer(CURLM* multi, Transfer& transfer, std::chrono::milliseconds idle,
                    HttpCancellation* cancellation, CURLcode& result) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (cancellation != nullptr && cancellation->isCancelled()) {
      return LoopEnd::cancelled;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      return LoopEnd::failed;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        return LoopEnd::done;
      }
    }
    const auto now = Clock::now();
    const auto quiet = now - transfer.lastActivity;
    if (quiet > idle) {
      return LoopEnd::idleExpired;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(idle - quiet);
    if (const auto deadline = transfer.handler->deadline()) {
      if (now >= *deadline) {
        transfer.stopped = true;
        return LoopEnd::done;
      }
      left = std::min(left, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    }
    // libcurl shortens the wait for its own timers; a cancellation wakes it at once.
    const int waitMs =
        static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, 1000));
    if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      return LoopEnd::failed;
    }
  }
}

}  // namespace

void HttpCancellation::cancel() {
  const std::lock_guard lock(m_mutex);
  m_cancelled = true;
  if (m_multi != nullptr) {
    curl_multi_wakeup(static_cast<CURLM*>(m_multi));
  }
}

bool HttpCancellation::isCancelled() const {
  const std::lock_guard lock(m_mutex);
  return m_cancelled;
}

bool HttpCancellation::attach(void* multi) {
  const std::lock_guard lock(m_mutex);
  m_multi = multi;
  return !m_cancelled;
}

void HttpCancellation::detach() {
  const std::lock_guard lock(m_mutex);
  m_multi = nullptr;
}

bool isHttpURL(std::string_view url) {
  const auto lower = [](std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  };
  return lower(url.substr(0, 7)) == "http://" || lower(url.substr(0, 8)) == "https://";
}

bool isSafeHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<ProviderError> performHttpRequest(const HttpRequest& request,
                                                const HttpTimeouts& timeouts,
                                                HttpResponseHandler& handler,
                                                HttpCancellation* cancellation) {
  ensureCurlInitialised();
  std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
  if (!curl) {
    return ProviderError::transport(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
  }
  curl_slist* rawHeaders = nullptr;
  for (const auto& [name, value] : request.headers) {
    // libcurl drops "Name: " with nothing behind it; "Name;" is its way to send an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    rawHeaders = curl_slist_append(rawHeaders, line.c_str());
  }
  // libcurl would otherwise add "Expect: 100-continue" to larger bodies and wait for it.
  rawHeaders = curl_slist_append(rawHeaders, "Expect:");
  std::unique_ptr<curl_slist, CurlListDeleter> headers(rawHeaders);

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.handler = &handler;
  transfer.lastActivity = std::chrono::steady_clock::now();

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // A key must never reach another host or another protocol.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Every encoding libcurl can decode is offered, so a compressed stream (which a server or a
  // proxy may send unasked) arrives decoded.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Through a proxy, the tunnel's own "200 Connection established" is not the response.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.request.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.transfer.count()));
  // The idle limit: libcurl's low-speed check works in whole seconds and on a moving average, so
  // the transfer loop enforces the exact interval and this stays as a backstop.
  const long idleSeconds = std::max<long>(1, static_cast<long>(timeouts.idle.count() / 1000));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, idleSeconds);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  // A multi handle of its own, so that a cancellation can wake the wait for the socket; removing
  // an unfinished transfer and cleaning up closes its connection.
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return ProviderError::transport(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
  }
  CURLcode result = CURLE_OK;
  LoopEnd end = LoopEnd::cancelled;
  if (cancellation == nullptr || cancellation->attach(multi.get())) {
    end = runTransfer(multi.get(), transfer, timeouts.idle, cancellation, result);
  }
  if (cancellation != nullptr) {
    cancellation->detach();
  }
  curl_multi_remove_handle(multi.get(), h);
  multi.reset();
  if (transfer.stopped) {
    return std::nullopt;
  }
  switch (end) {
    case LoopEnd::cancelled:
      return HttpFailure::cancelled();
    case LoopEnd::idleExpired:
      return ProviderError::transport(CURLE_OPERATION_TIMEDOUT,
                                      curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    case LoopEnd::failed:
    case LoopEnd::done:
      break;
  }
  if (result != CURLE_OK) {
    return ProviderError::transport(result, curl_easy_strerror(result));
  }
  if (!transfer.headDelivered) {
    // A complete response without a final head cannot be judged; treat it as broken.
    return ProviderError::transport(CURLE_WEIRD_SERVER_REPLY,
                                    curl_easy_strerror(CURLE_WEIRD_SERVER_REPLY));
  }
  return std::nullopt;
}

}  // namespace penwhisk
