#include "llm/GeminiProvider.h"

#include <nlohmann/json.hpp>

#include "llm/JsonArrayScanner.h"
#include "llm/JsonLite.h"
#include "llm/JsonPayload.h"
#include "llm/StreamTask.h"
#include "llm/Utf8.h"

namespace penwhisk {
namespace {

using nlohmann::json;

bool isOptionalString(const json& object, const char* key) {
  const json* member = penwhisk::payload::optionalMember(object, key);
  return member == nullptr || member->is_string();
}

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

// What the small reader's shape check keeps of the first candidate.
struct FirstCandidate {
  std::uint32_t parts = JsonLite::kNone;   // its content's parts
  std::uint32_t reason = JsonLite::kNone;  // its finish reason, when present
};

// The same shape check on the small reader: true only when sure that the object decodes. Each
// member is looked up once; `first` keeps what the first candidate gives.
bool isStreamResponseFast(const JsonLite& reader, std::uint32_t& candidates,
                          FirstCandidate& first) {
  using Kind = JsonLite::Kind;
  constexpr std::uint32_t kNone = JsonLite::kNone;
  const auto is = [&](std::uint32_t index, Kind kind) {
    return index != kNone && reader.token(index).kind == kind;
  };
  const auto isOptional = [&](std::uint32_t index, Kind kind) {
    return index == kNone || reader.token(index).kind == kind;
  };
  constexpr std::uint32_t root = JsonLite::kRoot;
  if (reader.token(root).kind != Kind::object ||
      !isOptional(reader.findPresent(root, "modelVersion"), Kind::string)) {
    return false;
  }
  candidates = reader.findPresent(root, "candidates");
  if (!is(candidates, Kind::array)) {
    return false;
  }
  std::uint32_t candidate = reader.firstChild(candidates);
  for (std::uint32_t i = 0; i < reader.token(candidates).count; ++i) {
    if (reader.token(candidate).kind != Kind::object) {
      return false;
    }
    const std::uint32_t reason = reader.findPresent(candidate, "finishReason");
    const std::uint32_t content = reader.findPresent(candidate, "content");
    if (!isOptional(reason, Kind::string) || !is(content, Kind::object) ||
        !is(reader.findPresent(content, "role"), Kind::string)) {
      return false;
    }
    const std::uint32_t parts = reader.findPresent(content, "parts");
    if (!is(parts, Kind::array)) {
      return false;
    }
    std::uint32_t part = reader.firstChild(parts);
    for (std::uint32_t j = 0; j < reader.token(parts).count; ++j) {
      if (reader.token(part).kind != Kind::object ||
          !is(reader.findPresent(part, "text"), Kind::string)) {
        return false;
      }
      part = reader.token(part).next;
    }
    if (i == 0) {
      first = {parts, reason};
    }
    candidate = reader.token(candidate).next;
  }
  const std::uint32_t usage = reader.findPresent(root, "usageMetadata");
  // Whole numbers written with a fraction are left to the full library.
  return usage == kNone ||
         (reader.token(usage).kind == Kind::object &&
          is(reader.findPresent(usage, "promptTokenCount"), Kind::integer) &&
          is(reader.findPresent(usage, "totalTokenCount"), Kind::integer) &&
          isOptional(reader.findPresent(usage, "candidatesTokenCount"), Kind::integer));
}

// Only 200 is accepted; the body is the scanned array.
class GeminiResponseReader final : public ResponseReader {
 public:
  using ResponseReader::ResponseReader;

  bool onStatus(long status) override { return judgeStatus(status, status == 200); }

  bool onBody(std::string_view bytes) override {
    return readObjects(bytes) && checkBuffered(m_scanner.bufferedBytes());
  }

  // An object still open when the body ends is dropped.
  void onEndOfBody() override { finish(); }

 private:
  bool readObjects(std::string_view bytes) {
    return m_scanner.feed(bytes, [this](std::string_view object) {
      GeminiProvider::ObjectResult result = GeminiProvider::parseObject(object);
      if (result.piece) {
        deliver(BlockResult::text(std::move(*result.piece)));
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
  return request;
}

GeminiProvider::ObjectResult GeminiProvider::parseObject(std::string_view object) {
  ObjectResult result;
  thread_local JsonLite reader;
  std::uint32_t fastCandidates = JsonLite::kNone;
  FirstCandidate fastFirst;
  if (isValidUtf8(object) && reader.parse(object) &&
      isStreamResponseFast(reader, fastCandidates, fastFirst)) {
    if (reader.token(fastCandidates).count == 0) {
      return result;
    }
    if (reader.token(fastFirst.parts).count > 0) {
      result.piece = reader.string(reader.find(reader.firstChild(fastFirst.parts), "text"));
    }
    result.ends =
        fastFirst.reason != JsonLite::kNone && reader.stringEquals(fastFirst.reason, "STOP");
    return result;
  }
  const auto value = penwhisk::payload::parse(object);
  if (!value) {
    return result;
  }
  if (!isStreamResponse(*value)) {
    if (auto message = penwhisk::payload::serverErrorMessage(*value)) {
      result.error = std::move(*message);
    } else if (const json* feedback = penwhisk::payload::optionalMember(*value, "promptFeedback")) {
      const json* reason = feedback->is_object()
                               ? penwhisk::payload::optionalMember(*feedback, "blockReason")
                               : nullptr;
      if (reason != nullptr && reason->is_string()) {
        result.error = "Prompt blocked: " + reason->get<std::string>();
      }
    }
    return result;
  }
  const json& candidates = (*value)["candidates"];
  if (candidates.empty()) {
    return result;
  }
  const json& first = candidates[0];
  const json& parts = first["content"]["parts"];
  // The service puts the answer's last text in the object that carries "STOP": yield it first.
  if (!parts.empty()) {
    result.piece = parts[0]["text"].get<std::string>();
  }
  const json* reason = penwhisk::payload::optionalMember(first, "finishReason");
  result.ends = reason != nullptr && reason->get<std::string>() == "STOP";
  return result;
}

}  // namespace penwhisk
