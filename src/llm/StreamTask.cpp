#include "llm/StreamTask.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "llm/AnswerText.h"
#include "llm/JsonPayload.h"
#include "llm/KeyRedaction.h"
#include "llm/Utf8.h"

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

// The reason phrase of the common refusals, for HTTP/2 responses that carry none.
std::string_view standardReason(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return {};
  }
}

void runRequest(const HttpRequest& request, const HttpTimeouts& timeouts, ResponseReader& reader,
                HttpCancellation& cancellation) {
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
  const std::optional<ProviderError> error =
      performHttpRequest(request, timeouts, reader, &cancellation);
  if (reader.hasEnded()) {
    return;
  }
  if (error) {
    reader.fail(*error);
    return;
  }
  reader.onEndOfBody();
}

// "Text/Event-Stream; charset=utf-8" gives "text/event-stream".
std::string mediaTypeOf(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
    type.remove_suffix(1);
  }
  std::string lower(type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

std::string refusedStatusMessage(long status, std::string_view reason, std::string_view body) {
  const std::string code = std::to_string(status);
  if (const auto value = payload::parse(body)) {
    if (auto message = payload::serverMessage(*value); message && !message->empty()) {
      return *message + " (" + code + ")";
    }
  }
  std::string_view phrase = reason.empty() ? standardReason(status) : reason;
  return "HTTP Error: " + code + (phrase.empty() ? "" : " " + toValidUtf8(phrase));
}

std::string unexpectedReplyMessage(long status, std::string_view contentType,
                                   std::string_view body) {
  const std::string code = std::to_string(status);
  if (const auto value = payload::parse(body)) {
    if (auto message = payload::serverErrorMessage(*value); message && !message->empty()) {
      return *message + " (" + code + ")";
    }
  }
  return "The server sent " + toValidUtf8(contentType) + " instead of an answer stream (HTTP " +
         code + ").";
}

bool ResponseReader::onStatus(long status, std::string_view reason, std::string_view contentType) {
  m_status = status;
  m_reason = std::string(reason);
  m_contentType = std::string(contentType);
  // A reply without a content type is read as the answer: its events, or their absence, tell.
  if (!acceptsStatus(status)) {
    m_body = Body::refusal;
  } else if (!contentType.empty() && mediaTypeOf(contentType) != mediaType()) {
    m_body = Body::unexpected;
  }
  if (m_body != Body::answer) {
    // The body is read (up to a limit in size and time) for the server's own explanation.
    m_errorBodyDeadline = std::chrono::steady_clock::now() + m_errorBodyWait;
  }
  return true;
}

bool ResponseReader::onBody(std::string_view bytes) {
  if (m_body == Body::answer) {
    m_bodyBytes += bytes.size();
    if (m_bodyBytes > kMaxBodyBytes) {
      fail(ProviderError("Penwhisk.ResponseError", 3,
                         "The response is longer than " + std::to_string(kMaxBodyBytes >> 20) +
                             " MiB; the rest was not read."));
      return false;
    }
    return readAnswer(bytes);
  }
  m_errorBody.append(bytes.substr(0, kMaxErrorBodyBytes - m_errorBody.size()));
  if (m_errorBody.size() >= kMaxErrorBodyBytes) {
    failWithExplanation();
    return false;
  }
  return true;
}

void ResponseReader::onEndOfBody() {
  if (m_body != Body::answer) {
    failWithExplanation();
    return;
  }
  endOfAnswer();
  if (m_ended || sawEvent()) {
    finish();
    return;
  }
  // Nothing of the stream came (an empty body, a page, a body that could not be decoded): an
  // empty answer would pass for the model's.
  fail(ProviderError(
      "Penwhisk.ResponseError", 4,
      "The server's reply held no answer (HTTP " + std::to_string(m_status) + ", " +
          (m_contentType.empty() ? std::string("no content type") : toValidUtf8(m_contentType)) +
          ", " + std::to_string(m_bodyBytes) + " bytes)."));
}

void ResponseReader::fail(ProviderError error) {
  if (m_body != Body::answer) {
    failWithExplanation();  // a body broken off still leaves the status to tell
  } else {
    end(std::move(error));
  }
}

void ResponseReader::failWithExplanation() {
  end(LLMError::openAIError(m_body == Body::refusal
                                ? refusedStatusMessage(m_status, m_reason, m_errorBody)
                                : unexpectedReplyMessage(m_status, m_contentType, m_errorBody)));
}

void ResponseReader::end(std::optional<ProviderError> error) {
  if (m_ended) {
    return;
  }
  m_ended = true;
  if (!error) {
    m_producer.finish();
    return;
  }
  // Whatever the server said reaches the consumer (the shown error, the run's log line) only as
  // text and without the keys it may quote back.
  const auto clean = [this](const std::string& text) {
    return withoutKeys(answerText(text), m_secrets);
  };
  if (const auto& llm = error->llmError(); llm && llm->kind() == LLMError::Kind::openAIError) {
    m_producer.finish(LLMError::openAIError(clean(llm->message())));
  } else {
    m_producer.finish(ProviderError(error->domain(), error->code(), clean(error->description())));
  }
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
      result.value = answerText(result.value);
      m_answerBytes += result.value.size();
      if (m_answerBytes > kMaxAnswerBytes) {
        // What arrived before stays with the consumer.
        fail(ProviderError("Penwhisk.ResponseError", 2,
                           "The answer is longer than " + std::to_string(kMaxAnswerBytes >> 20) +
                               " MiB; the rest was not read."));
        return false;
      }
      // A consumer that has gone away wants nothing more: stop reading at once.
      // False once the consumer has gone away: nothing more is read.
      return m_producer.yield(std::move(result.value));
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
  end(std::nullopt);
}

bool SseResponseReader::readAnswer(std::string_view bytes) {
  return m_framer.feed(bytes, [this](std::string_view block) { return readBlock(block); }) &&
         checkBuffered(m_framer.remainder().size());
}

bool SseResponseReader::readBlock(std::string_view block) {
  if (!sawEvent()) {
    forEachDataPayload(block, [this](std::string_view) {
      noteEvent();
      return false;
    });
  }
  return deliver(m_parser(block));
}

void SseResponseReader::endOfAnswer() {
  const std::string& last = m_framer.remainder();
  if (last.empty()) {
    return;
  }
  forEachDataPayload(last, [this](std::string_view) {
    noteEvent();
    return false;
  });
  BlockResult result = m_parser(last);
  if (result.kind != BlockResult::Kind::end) {
    deliver(std::move(result));
  }
}

void startStreamTask(std::variant<HttpRequest, ProviderError> request, const HttpTimeouts& timeouts,
                     std::unique_ptr<ResponseReader> reader) {
  if (auto* error = std::get_if<ProviderError>(&request)) {
    reader->fail(std::move(*error));
    return;
  }
  reader->setSecrets(std::get<HttpRequest>(request).secrets);
  reader->setErrorBodyWait(timeouts.errorBody);
  // Registered before the thread starts, so a consumer gone at once still stops the request.
  auto cancellation = std::make_shared<HttpCancellation>();
  reader->onCancel([cancellation] { cancellation->cancel(); });
  std::thread([request = std::get<HttpRequest>(std::move(request)), timeouts,
               reader = std::move(reader), cancellation] {
    runRequest(request, timeouts, *reader, *cancellation);
  }).detach();
}

}  // namespace penwhisk
