#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "llm/CloudProvider.h"
#include "llm/SseFraming.h"
#include "settings/SettingsManager.h"

namespace penwhisk {

/// The Anthropic Messages back end: one streamed POST per request, read as server-sent events.
class ClaudeProvider final : public CloudProvider {
  Q_OBJECT

 public:
  static constexpr std::string_view kApiHost = "https://api.anthropic.com";

  /// Takes the model choice from `settings` once. `apiHost` and `timeouts` are for tests.
  explicit ClaudeProvider(std::string apiKey,
                          const SettingsManager& settings = SettingsManager::shared(),
                          std::string_view apiHost = kApiHost, HttpTimeouts timeouts = {});

  /// The messages endpoint.
  const std::string& baseURL() const { return m_baseURL; }

  TextStream generateStream(const std::string& systemPrompt,
                            const std::string& userPrompt) override;

  /// The request for two prompts, or the JSON writer's error.
  std::variant<HttpRequest, ProviderError> createRequest(const std::string& systemPrompt,
                                                         const std::string& userPrompt) const;

  /// One event block: the first data line's `delta.text`, the end at "[DONE]", the server's
  /// message for an `error` event, or the empty text.
  static BlockResult parseStreamChunk(std::string_view block);

 private:
  std::string m_apiKey;
  std::string m_baseURL;
};

}  // namespace penwhisk
