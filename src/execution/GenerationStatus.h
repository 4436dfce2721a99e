#pragma once

#include <QMetaType>
#include <optional>
#include <utility>

#include "llm/LLMError.h"

namespace penwhisk {

/// The state of one run of one action.
class GenerationStatus final {
 public:
  enum class Kind { notStarted, generating, completed, failed };

  GenerationStatus() = default;
  static GenerationStatus notStarted() { return GenerationStatus(Kind::notStarted, {}); }
  static GenerationStatus generating() { return GenerationStatus(Kind::generating, {}); }
  static GenerationStatus completed() { return GenerationStatus(Kind::completed, {}); }
  static GenerationStatus failed(ProviderError error) {
    return GenerationStatus(Kind::failed, std::move(error));
  }

  Kind kind() const { return m_kind; }
  /// The error of a failed run; nothing for the other cases.
  const std::optional<ProviderError>& error() const { return m_error; }

  /// Same case; two failures are equal when their errors read the same to the user.
  bool operator==(const GenerationStatus& other) const {
    if (m_kind != other.m_kind) {
      return false;
    }
    return m_kind != Kind::failed || m_error->description() == other.m_error->description();
  }

 private:
  GenerationStatus(Kind kind, std::optional<ProviderError> error)
      : m_kind(kind), m_error(std::move(error)) {}

  Kind m_kind = Kind::notStarted;
  std::optional<ProviderError> m_error;
};

}  // namespace penwhisk

Q_DECLARE_METATYPE(penwhisk::GenerationStatus)
