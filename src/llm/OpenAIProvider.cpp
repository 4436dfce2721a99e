/*
 * Talks to an OpenAI-compatible chat-completions server. createRequest builds a streaming POST
 * with the system and user prompts and a bearer key. generateStream hands that request to
 * startStreamTask with a server-sent-events reader, and each data block the reader gets goes
 * through parseStreamChunk to parseDataBlock, which calls decode for the chunk's text piece.
 */
#include "llm/OpenAIProvider.h"

#include <nlohmann/json.hpp>

#include "llm/DataBlockParser.h"
#include "llm/JsonPayload.h"
#include "llm/StreamTask.h"

namespace penwhisk {
namespace {

// `OpenAIStreamResponse`: a required `choices` array whose every element has a required `delta`
// object with an optional string `content`. Only the first choice's content is used.
Decoded decode(const nlohmann::json& value, std::string& text) {
  if (!value.is_object()) {
    return Decoded::failed;
  }
  const nlohmann::json* choices = payload::optionalMember(value, "choices");
  if (choices == nullptr || !choices->is_array()) {
    return Decoded::failed;
  }
  // Every choice is checked even though only the first is read, so one malformed later choice
  // fails the whole chunk. An empty array, or a first delta whose content is absent or null, gives
  // noText.
  const nlohmann::json* firstContent = nullptr;
  bool first = true;
  for (const auto& choice : *choices) {
    if (!choice.is_object()) {
      return Decoded::failed;
    }
    const nlohmann::json* delta = payload::optionalMember(choice, "delta");
    if (delta == nullptr || !delta->is_object()) {
      return Decoded::failed;
    }
    const nlohmann::json* content = payload::optionalMember(*delta, "content");
    if (content != nullptr && !content->is_string()) {
      return Decoded::failed;
    }
    if (first) {
      firstContent = content;
      first = false;
    }
  }
  if (firstContent == nullptr) {
    return Decoded::noText;
  }
  text = firstContent->get<std::string>();
  return Decoded::text;
}

}  // namespace

// The model sent is the free-text name when the picker is on custom; otherwise it is the picker's
// raw value.
OpenAIProvider::OpenAIProvider(std::string apiKey, std::string baseDomain,
                               const SettingsManager& settings, HttpTimeouts timeouts)
    : CloudProvider(settings.selectedOpenAIModel() == OpenAIModel::custom
                        ? settings.customOpenAIModel()
                        : std::string(rawValue(settings.selectedOpenAIModel())),
                    timeouts),
      m_apiKey(std::move(apiKey)),
      m_baseDomain(std::move(baseDomain)) {}

std::string OpenAIProvider::baseURL() const {
  // The Settings page tells users to leave the field empty for the default servers.
  const std::string domain = m_baseDomain.empty() ? std::string(kDefaultBaseDomain) : m_baseDomain;
  return domain + "/v1/chat/completions";
}

TextStream OpenAIProvider::generateStream(const std::string& systemPrompt,
                                          const std::string& userPrompt) {
  auto [stream, producer] = TextStream::make();
  startStreamTask(createRequest(systemPrompt, userPrompt), m_timeouts,
                  std::make_unique<SseResponseReader>(producer, &OpenAIProvider::parseStreamChunk));
  return stream;
}

std::variant<HttpRequest, ProviderError> OpenAIProvider::createRequest(
    const std::string& systemPrompt, const std::string& userPrompt) const {
  const nlohmann::json body = {
      {"model", m_modelInfo},
      {"messages", nlohmann::json::array({{{"role", "system"}, {"content", systemPrompt}},
                                          {{"role", "user"}, {"content", userPrompt}}})},
      {"stream", true},
  };
  auto written = writeBody(body);
  // A body that cannot be written ends here, and the writer's error is returned in place of the
  // request.
  if (auto* error = std::get_if<ProviderError>(&written)) {
    return *error;
  }
  HttpRequest request;
  request.url = baseURL();
  request.method = "POST";
  request.headers = {{"Authorization", "Bearer " + m_apiKey}, {"Content-Type", "application/json"}};
  request.body = std::get<std::string>(std::move(written));
  // The key is listed among the request's secrets, the values that withoutKeys replaces with
  // "[redacted]".
  request.secrets = {m_apiKey};
  return request;
}

BlockResult OpenAIProvider::parseStreamChunk(std::string_view block) {
  return parseDataBlock(block, decode);
}

}  // namespace penwhisk
