#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "llm/CloudProvider.h"
#include "settings/SettingsManager.h"

namespace penwhisk {

/// The Gemini back end: one POST per request whose answer is one JSON array streamed object by
/// object. The key travels in the "x-goog-api-key" header, never in the URL.
class GeminiProvider final : public CloudProvider {
  Q_OBJECT

 public:
  static constexpr std::string_view kApiHost = "https://generativelanguage.googleapis.com";

  /// What one complete object of the answer gives.
  struct ObjectResult {
    std::optional<std::string> piece;  // yielded first
    bool ends = false;                 // then the stream ends normally ("STOP")
    std::optional<std::string> error;  // or ends with the server's message
  };

  /// Takes the model choice from `settings` once. `apiHost` and `timeouts` are for tests.
  explicit GeminiProvider(std::string apiKey,
                          const SettingsManager& settings = SettingsManager::shared(),
                          std::string_view apiHost = kApiHost, HttpTimeouts timeouts = {});

  /// The streaming endpoint of the model: "/v1beta/models/<model>:streamGenerateContent".
  const std::string& baseURL() const { return m_baseURL; }

  TextStream generateStream(const std::string& systemPrompt,
                            const std::string& userPrompt) override;

  std::variant<HttpRequest, ProviderError> createRequest(const std::string& systemPrompt,
                                                         const std::string& userPrompt) const;

  /// One complete object: its first candidate's first part's text, the end at the finish
  /// reason "STOP" (after that object's own text), an error report or blocked prompt as an
  /// error, or nothing when it does not decode.
  static ObjectResult parseObject(std::string_view object);

 private:
  std::string m_apiKey;
  std::string m_baseURL;
};

}  // namespace penwhisk
