/*
 * Reads Gemini's streamed answer, which is one JSON array sent element by element. generateStream
 * starts a task whose GeminiResponseReader feeds body bytes to a JsonArrayScanner. Each complete
 * object goes to parseObject, which checks the object's shape and yields its text, then the end at
 * STOP or an error. The reader delivers piece, error and end in that order and stops as soon as a
 * delivery is refused. The shape checks are strict: one member of the wrong type rejects the whole
 * object, even in fields that are never read.
 */
#include "llm/GeminiProvider.h"

#include <nlohmann/json.hpp>

#include "llm/JsonArrayScanner.h"
#include "llm/JsonPayload.h"
#include "llm/StreamTask.h"

namespace penwhisk {
namespace {

using nlohmann::json;

// An absent member passes; a present one must be a JSON string.
bool isOptionalString(const json& object, const char* key) {
  const json* member = penwhisk::payload::optionalMember(object, key);
  return member == nullptr || member->is_string();
}

// Must be present and count as an integer for payload::isInteger.
bool isRequiredInteger(const json& object, const char* key) {
  const json* member = penwhisk::payload::optionalMember(object, key);
  return member != nullptr && penwhisk::payload::isInteger(*member);
}

// `GeminiStreamResponse.Candidate`: a required `content` with a required `parts` array of
// objects with a required string `text`, a required string `role`; an optional `finishReason`.
bool isCandidate(const json& candidate) {
  if (!candidate.is_object() || !isOptionalString(candidate, "finishReason")) {
    return false;
  }
  const json* content = penwhisk::payload::optionalMember(candidate, "content");
  if (content == nullptr || !content->is_object()) {
    return false;
  }
  const json* role = penwhisk::payload::optionalMember(*content, "role");
  const json* parts = penwhisk::payload::optionalMember(*content, "parts");
  if (role == nullptr || !role->is_string() || parts == nullptr || !parts->is_array()) {
    return false;
  }
  // Every part must carry a string text, so one part without it rejects the candidate and with it
  // the whole object.
  for (const auto& part : *parts) {
    const json* text = part.is_object() ? penwhisk::payload::optionalMember(part, "text") : nullptr;
    if (text == nullptr || !text->is_string()) {
      return false;
    }
  }
  return true;
}

// `GeminiStreamResponse`: required `candidates`, optional `usageMetadata` (with required
// `promptTokenCount` and `totalTokenCount`, optional `candidatesTokenCount`), optional
// `modelVersion`. These decide whether the object decodes even where they are not used.
bool isStreamResponse(const json& value) {
  if (!value.is_object() || !isOptionalString(value, "modelVersion")) {
    return false;
  }
  const json* candidates = penwhisk::payload::optionalMember(value, "candidates");
  if (candidates == nullptr || !candidates->is_array()) {
    return false;
  }
  // An empty candidates array passes here, and parseObject then yields nothing for it.
  for (const auto& candidate : *candidates) {
    if (!isCandidate(candidate)) {
      return false;
    }
  }
  if (const json* usage = penwhisk::payload::optionalMember(value, "usageMetadata")) {
    if (!usage->is_object() || !isRequiredInteger(*usage, "promptTokenCount") ||
        !isRequiredInteger(*usage, "totalTokenCount")) {
      return false;
    }
    const json* count = penwhisk::payload::optionalMember(*usage, "candidatesTokenCount");
    if (count != nullptr && !penwhisk::payload::isInteger(*count)) {
      return false;
    }
  }
  return true;
}

// Only 200 is accepted; the body is the scanned array.
class GeminiResponseReader final : public ResponseReader {
 public:
  using ResponseReader::ResponseReader;

 protected:
  // Any status other than 200, other 2xx codes included, is not accepted.
  bool acceptsStatus(long status) const override { return status == 200; }
  std::string_view mediaType() const override { return "application/json"; }

  bool readAnswer(std::string_view bytes) override {
    // checkBuffered judges the bytes the scanner still holds for an object not yet closed; reading
    // stops when either step returns false.
    return readObjects(bytes) && checkBuffered(m_scanner.bufferedBytes());
  }

  // An object still open when the body ends is dropped.
  void endOfAnswer() override {}

 private:
  bool readObjects(std::string_view bytes) {
    return m_scanner.feed(bytes, [this](std::string_view object) {
      // noteEvent is called for every complete object, whether or not that object yields anything.
      noteEvent();
      GeminiProvider::ObjectResult result = GeminiProvider::parseObject(object);
      // A refused delivery stops the scan before the same object's error or end is sent.
      if (result.piece && !deliver(BlockResult::text(std::move(*result.piece)))) {
        return false;
      }
      if (result.error) {
        return deliver(BlockResult::error(std::move(*result.error)));
      }
      if (result.ends) {
        return deliver(BlockResult::end());
      }
      return true;
    });
  }

  JsonArrayScanner m_scanner;
};

}  // namespace

GeminiProvider::GeminiProvider(std::string apiKey, const SettingsManager& settings,
                               std::string_view apiHost, HttpTimeouts timeouts)
    : CloudProvider(std::string(rawValue(settings.selectedGeminiModel())), timeouts),
      m_apiKey(std::move(apiKey)),
      m_baseURL(std::string(apiHost) + "/v1beta/models/" + m_modelInfo + ":streamGenerateContent") {
}

TextStream GeminiProvider::generateStream(const std::string& systemPrompt,
                                          const std::string& userPrompt) {
  auto [stream, producer] = TextStream::make();
  startStreamTask(createRequest(systemPrompt, userPrompt), m_timeouts,
                  std::make_unique<GeminiResponseReader>(producer));
  return stream;
}

std::variant<HttpRequest, ProviderError> GeminiProvider::createRequest(
    const std::string& systemPrompt, const std::string& userPrompt) const {
  const json body = {
      {"contents",
       json::array({{{"role", "user"},
                     {"parts", json::array({{{"text", systemPrompt + "\n\n" + userPrompt}}})}}})},
      // Floating-point values; 4096.0 is written as 4096, as the platform's writer does.
      {"generationConfig", {{"temperature", 0.7}, {"maxOutputTokens", 4096}}},
  };
  auto written = writeBody(body);
  if (auto* error = std::get_if<ProviderError>(&written)) {
    return *error;
  }
  HttpRequest request;
  // The key goes in a header: a URL query ends up in proxy and server logs.
  request.url = m_baseURL;
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", m_apiKey}};
  request.body = std::get<std::string>(std::move(written));
  request.secrets = {m_apiKey};
  return request;
}

GeminiProvider::ObjectResult GeminiProvider::parseObject(std::string_view object) {
  ObjectResult result;
  penwhisk::payload::Parsed parsed = penwhisk::payload::read(object);
  // An object nested too deep ends the stream with an error instead of being skipped.
  if (parsed.outcome == penwhisk::payload::Parsed::Outcome::tooDeep) {
    result.error = penwhisk::payload::tooDeepMessage();
    return result;
  }
  // Unparseable text yields an empty result, and the reader delivers nothing for it.
  if (parsed.outcome == penwhisk::payload::Parsed::Outcome::invalid) {
    return result;
  }
  const json* value = &parsed.value;
  // An object that fails the shape check may still be an error report, or a prompt feedback with a
  // string blockReason; anything else yields nothing.
  if (!isStreamResponse(*value)) {
    if (auto message = penwhisk::payload::serverErrorMessage(*value)) {
      result.error = std::move(*message);
    } else if (const json* feedback = penwhisk::payload::optionalMember(*value, "promptFeedback")) {
      const json* reason = feedback->is_object()
                               ? penwhisk::payload::optionalMember(*feedback, "blockReason")
                               : nullptr;
      if (reason != nullptr && reason->is_string()) {
        // excerpt cuts the reason to kMaxExcerptBytes before it goes into the message.
        result.error =
            "Prompt blocked: " + penwhisk::payload::excerpt(reason->get_ref<const std::string&>(),
                                                            penwhisk::payload::kMaxExcerptBytes);
      }
    }
    return result;
  }
  const json& candidates = (*value)["candidates"];
  if (candidates.empty()) {
    return result;
  }
  // Only the first candidate is read; any others are ignored.
  const json& first = candidates[0];
  const json& parts = first["content"]["parts"];
  // The service puts the answer's last text in the object that carries "STOP": yield it first.
  if (!parts.empty()) {
    // get cannot throw here, because isCandidate has checked that every part's text is a string.
    result.piece = parts[0]["text"].get<std::string>();
  }
  const json* reason = penwhisk::payload::optionalMember(first, "finishReason");
  // isOptionalString has checked that a present finishReason is a string. Any reason other than
  // "STOP" leaves the stream open.
  result.ends = reason != nullptr && reason->get<std::string>() == "STOP";
  return result;
}

}  // namespace penwhisk
