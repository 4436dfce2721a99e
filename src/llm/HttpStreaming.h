#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/LLMError.h"

namespace penwhisk {

/// One request of a cloud back end.
struct HttpRequest {
  std::string url;
  std::string method = "POST";
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  /// What the headers carry that must never be shown or logged (the key), should the server
  /// quote it back.
  std::vector<std::string> secrets;
};

/// The limits of one request. Production values: 60 s to connect (the request's own interval),
/// 30 s without any byte arriving (the session's idle limit), 300 s for the whole transfer, and
/// 2 s after a refusal's head for the body that explains it (the status alone tells enough).
struct HttpTimeouts {
  std::chrono::milliseconds request{60'000};
  std::chrono::milliseconds idle{30'000};
  std::chrono::milliseconds transfer{300'000};
  std::chrono::milliseconds errorBody{2'000};
};

/// Receives a response as it arrives, on the thread that performs the request.
class HttpResponseHandler {
 public:
  virtual ~HttpResponseHandler() = default;
  /// The final response head has arrived with `status`, its reason phrase (empty over HTTP/2)
  /// and its content type (empty when it names none). False stops: the body is not read.
  virtual bool onStatus(long status, std::string_view reason, std::string_view contentType) = 0;
  /// The next bytes of the body. False stops reading; the rest of the body is not read.
  virtual bool onBody(std::string_view bytes) = 0;
  /// When the handler wants no more: reading stops then, as if `onBody` had returned false.
  virtual std::optional<std::chrono::steady_clock::time_point> deadline() const {
    return std::nullopt;
  }
};

/// Lets another thread stop a request: `cancel()` wakes the transfer at once, which then closes
/// its connection and returns. Thread-safe; a request cancelled before it starts is not sent.
class HttpCancellation final {
 public:
  void cancel();
  bool isCancelled() const;

  /// The transfer that `cancel()` wakes (a libcurl multi handle), or none; `performHttpRequest`
  /// sets and clears it. False when already cancelled.
  bool attach(void* multi);
  void detach();

 private:
  mutable std::mutex m_mutex;
  bool m_cancelled = false;
  void* m_multi = nullptr;
};

/// What ended a transfer other than its normal end.
struct HttpFailure {
  static constexpr const char* kCancelledDomain = "Penwhisk.Cancelled";
  /// The error for a request stopped by `HttpCancellation`.
  static ProviderError cancelled() {
    return ProviderError(kCancelledDomain, 1, "The request was cancelled.");
  }
};

/// Performs `request` on the calling thread with libcurl: http and https only, no redirects,
/// TLS verified, every content encoding libcurl decodes asked for and decoded, the limits of
/// `timeouts`, stopped early by `cancellation` (if given). Returns the
/// transport error, if any, or `HttpFailure::cancelled()`; a stop asked for by the handler is
/// not an error. A request whose URL is not http(s) is not sent.
std::optional<ProviderError> performHttpRequest(const HttpRequest& request,
                                                const HttpTimeouts& timeouts,
                                                HttpResponseHandler& handler,
                                                HttpCancellation* cancellation = nullptr);

/// Whether `url` names the http or https scheme (case-insensitive); anything else gives no
/// HTTP response at all.
bool isHttpURL(std::string_view url);

/// Whether a header value can be sent as is: no CR, LF or NUL that would split the header.
bool isSafeHeaderValue(std::string_view value);

}  // namespace penwhisk
