/*
 * Formats a provider error for the log. Only the message is passed through withoutKeys; the domain
 * and code are appended as they are, as "message (domain code)".
 */
#include "execution/FailureCause.h"

#include "llm/KeyRedaction.h"

namespace penwhisk {

std::string failureCause(const ProviderError& error) {
  std::string message = error.description();
  if (const auto& llm = error.llmError(); llm && !llm->message().empty()) {
    message = llm->message();
  }
  return withoutKeys(message) + " (" + error.domain() + " " + std::to_string(error.code()) + ")";
}

}  // namespace penwhisk
