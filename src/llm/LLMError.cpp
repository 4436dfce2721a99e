/*
 * Maps each LLMError kind to its code and shown text, and builds a ProviderError either from an
 * LLMError, copying its domain, code and description, or from a lower layer's own three values.
 */
#include "llm/LLMError.h"

namespace penwhisk {

int LLMError::code() const {
  switch (m_kind) {
    case Kind::openAIError:
      return 0;
    case Kind::modelNotLoaded:
      return 2;
    case Kind::noProviderSelected:
      return 3;
  }
  return 0;
}

std::string LLMError::description() const {
  // An openAIError with an empty message falls through to the generic text, with code 0.
  if (m_kind == Kind::openAIError && !m_message.empty()) {
    return m_message;
  }
  // The generic failure text, which names only the domain and the code.
  return "The operation couldn\u2019t be completed. (" + std::string(kDomain) + " error " +
         std::to_string(code()) + ".)";
}

ProviderError::ProviderError(LLMError error)
    : m_llmError(error),
      m_domain(LLMError::kDomain),
      m_code(error.code()),
      m_description(error.description()) {}

ProviderError::ProviderError(std::string domain, int code, std::string description)
    : m_domain(std::move(domain)), m_code(code), m_description(std::move(description)) {}

}  // namespace penwhisk
