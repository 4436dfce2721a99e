/*
 * Builds the Anthropic Messages request and reads its streamed answer. generateStream creates a
 * stream and producer pair and passes the request from createRequest to startStreamTask, together
 * with an event reader that hands each block to parseStreamChunk. It then returns the consumer
 * side at once. parseStreamChunk relies on the shared parseDataBlock, with decode pulling
 * delta.text out of each data payload.
 */
#include "llm/ClaudeProvider.h"

#include <nlohmann/json.hpp>

#include "llm/DataBlockParser.h"
#include "llm/JsonPayload.h"
#include "llm/StreamTask.h"

namespace penwhisk {
namespace {

// `ClaudeStreamResponse`: a required `delta` object whose `text` is an optional string.
Decoded decode(const nlohmann::json& value, std::string& text) {
  // A payload without a delta object counts as failed, so parseDataBlock checks it for an error
  // report and otherwise skips it. A delta without text is noText and is skipped at once.
  if (!value.is_object()) {
    return Decoded::failed;
  }
  const nlohmann::json* delta = payload::optionalMember(value, "delta");
  if (delta == nullptr || !delta->is_object()) {
    return Decoded::failed;
  }
  const nlohmann::json* member = payload::optionalMember(*delta, "text");
  if (member == nullptr) {
    return Decoded::noText;
  }
  if (!member->is_string()) {
    return Decoded::failed;
  }
  // An empty string still counts as text and ends the block's scan with an empty piece.
  text = member->get<std::string>();
  return Decoded::text;
}

}  // namespace

ClaudeProvider::ClaudeProvider(std::string apiKey, const SettingsManager& settings,
                               std::string_view apiHost, HttpTimeouts timeouts)
    : CloudProvider(std::string(rawValue(settings.selectedClaudeModel())), timeouts),
      m_apiKey(std::move(apiKey)),
      m_baseURL(std::string(apiHost) + "/v1/messages") {}

TextStream ClaudeProvider::generateStream(const std::string& systemPrompt,
                                          const std::string& userPrompt) {
  // The request variant goes to startStreamTask as it is, including a ProviderError from
  // createRequest.
  auto [stream, producer] = TextStream::make();
  startStreamTask(createRequest(systemPrompt, userPrompt), m_timeouts,
                  std::make_unique<SseResponseReader>(producer, &ClaudeProvider::parseStreamChunk));
  return stream;
}

std::variant<HttpRequest, ProviderError> ClaudeProvider::createRequest(
    const std::string& systemPrompt, const std::string& userPrompt) const {
  // max_tokens is required by the Messages API; here it caps the answer at 4096 tokens.
  const nlohmann::json body = {
      {"model", m_modelInfo},
      {"system", systemPrompt},
      {"messages", nlohmann::json::array({{{"role", "user"}, {"content", userPrompt}}})},
      {"stream", true},
      {"max_tokens", 4096},
  };
  auto written = writeBody(body);
  if (auto* error = std::get_if<ProviderError>(&written)) {
    return *error;
  }
  HttpRequest request;
  request.url = m_baseURL;
  request.method = "POST";
  request.headers = {{"x-api-key", m_apiKey},
                     {"Content-Type", "application/json"},
                     {"anthropic-version", "2023-06-01"}};
  request.body = std::get<std::string>(std::move(written));
  request.secrets = {m_apiKey};
  return request;
}

BlockResult ClaudeProvider::parseStreamChunk(std::string_view block) {
  return parseDataBlock(block, decode);
}

}  // namespace penwhisk
