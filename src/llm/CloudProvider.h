#pragma once

#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "llm/HttpStreaming.h"
#include "llm/LLMStreamProvider.h"

namespace penwhisk {

/// What the three cloud back ends share: always loaded, a model name fixed at creation, and the
/// limits of their requests.
class CloudProvider : public LLMStreamProvider {
  Q_OBJECT

 public:
  ProviderLoadState loadState() const override { return ProviderLoadState::loaded(); }
  /// Nothing to load: re-announces `loaded` and succeeds.
  void load(LoadCompletion done) override;
  /// The model name sent with every request.
  const std::string& modelInfo() const { return m_modelInfo; }

 protected:
  CloudProvider(std::string modelInfo, HttpTimeouts timeouts)
      : m_modelInfo(std::move(modelInfo)), m_timeouts(timeouts) {}

  /// `body` written compactly, or the JSON writer's error (text that is not UTF-8).
  static std::variant<std::string, ProviderError> writeBody(const nlohmann::json& body);

  std::string m_modelInfo;
  HttpTimeouts m_timeouts;
};

}  // namespace penwhisk
