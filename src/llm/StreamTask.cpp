#include "llm/StreamTask.h"

#include <curl/curl.h>

#include <thread>

namespace penwhisk {
namespace {

// "scheme://" with a scheme other than http(s) would give no HTTP response at all.
bool hasOtherScheme(const std::string& url) {
  const auto separator = url.find("://");
  if (separator == std::string::npos || separator == 0) {
    return false;
  }
  for (std::size_t i = 0; i < separator; ++i) {
    const char c = url[i];
    const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!schemeChar) {
      return false;
    }
  }
  return !isHttpURL(url);
}

void runRequest(const HttpRequest& request, const HttpTimeouts& timeouts, ResponseReader& reader) {
  if (hasOtherScheme(request.url)) {
    reader.fail(LLMError::openAIError("Invalid response"));
    return;
  }
  if (!isHttpURL(request.url)) {
    reader.fail(ProviderError::transport(CURLE_URL_MALFORMAT,
                                         "unsupported URL: the address must begin with http:// "
                                         "or https://"));
    return;
  }
  for (const auto& header : request.headers) {
    // A pasted key with a line break would otherwise inject headers of its own.
    if (!isSafeHeaderValue(header.second)) {
      reader.fail(ProviderError("Penwhisk.RequestError", 1,
                                "The value of the header \"" + header.first +
                                    "\" holds a line break and cannot be sent."));
      return;
    }
  }
  const std::optional<ProviderError> error = performHttpRequest(request, timeouts, reader);
  if (reader.hasEnded()) {
    return;
  }
  if (error) {
    reader.fail(*error);
    return;
  }
  reader.onEndOfBody();
}

}  // namespace

void ResponseReader::fail(ProviderError error) {
  if (!m_ended) {
    m_ended = true;
    m_producer.finish(std::move(error));
  }
}

bool ResponseReader::judgeStatus(long status, bool accepted) {
  if (!accepted) {
    fail(LLMError::openAIError("HTTP Error: " + std::to_string(status)));
    return false;
  }
  return true;
}

bool ResponseReader::checkBuffered(std::size_t bytes) {
  if (bytes > kMaxUnitBytes) {
    fail(ProviderError("Penwhisk.ResponseError", 1,
                       "The response holds an event larger than " +
                           std::to_string(kMaxUnitBytes >> 20) + " MiB."));
    return false;
  }
  return true;
}

bool ResponseReader::deliver(BlockResult result) {
  switch (result.kind) {
    case BlockResult::Kind::text:
      m_producer.yield(std::move(result.value));
      return true;
    case BlockResult::Kind::end:
      finish();
      return false;
    case BlockResult::Kind::error:
      fail(LLMError::openAIError(std::move(result.value)));
      return false;
  }
  return false;
}

void ResponseReader::finish() {
  if (!m_ended) {
    m_ended = true;
    m_producer.finish();
  }
}

bool SseResponseReader::onStatus(long status) {
  return judgeStatus(status, status >= 200 && status <= 299);
}

bool SseResponseReader::onBody(std::string_view bytes) {
  return m_framer.feed(bytes, [this](std::string_view block) {
    return deliver(m_parser(block));
  }) && checkBuffered(m_framer.remainder().size());
}

void SseResponseReader::onEndOfBody() {
  if (!m_framer.remainder().empty()) {
    BlockResult last = m_parser(m_framer.remainder());
    if (last.kind != BlockResult::Kind::end) {
      deliver(std::move(last));
    }
  }
  finish();
}

void startStreamTask(std::variant<HttpRequest, ProviderError> request, const HttpTimeouts& timeouts,
                     std::unique_ptr<ResponseReader> reader) {
  if (auto* error = std::get_if<ProviderError>(&request)) {
    reader->fail(std::move(*error));
    return;
  }
  std::thread([request = std::get<HttpRequest>(std::move(request)), timeouts,
               reader = std::move(reader)] {
    runRequest(request, timeouts, *reader);
  }).detach();
}

}  // namespace penwhisk
