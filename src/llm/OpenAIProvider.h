#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "llm/CloudProvider.h"
#include "llm/SseFraming.h"
#include "settings/SettingsManager.h"

namespace penwhisk {

/// The OpenAI-compatible chat-completions back end at a base address the user may change.
class OpenAIProvider final : public CloudProvider {
  Q_OBJECT

 public:
  /// The base address used when the stored one is empty.
  static constexpr std::string_view kDefaultBaseDomain = SettingsManager::kDefaultOpenAIBaseDomain;

  /// Takes the model choice (or the custom model name) from `settings` once. `timeouts` is for
  /// tests.
  OpenAIProvider(std::string apiKey, std::string baseDomain,
                 const SettingsManager& settings = SettingsManager::shared(),
                 HttpTimeouts timeouts = {});

  /// The base address as stored, unchecked and untrimmed.
  const std::string& baseDomain() const { return m_baseDomain; }
  /// The base address (the default one when the stored one is empty) followed directly by
  /// "/v1/chat/completions".
  std::string baseURL() const;

  TextStream generateStream(const std::string& systemPrompt,
                            const std::string& userPrompt) override;

  std::variant<HttpRequest, ProviderError> createRequest(const std::string& systemPrompt,
                                                         const std::string& userPrompt) const;

  /// One event block: the first data line's first choice's `delta.content`, the end at
  /// "[DONE]", the server's message for an `{"error": …}` payload, or the empty text.
  static BlockResult parseStreamChunk(std::string_view block);

 private:
  std::string m_apiKey;
  std::string m_baseDomain;
};

}  // namespace penwhisk
