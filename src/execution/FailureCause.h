#pragma once

#include <string>

#include "llm/LLMError.h"

namespace penwhisk {

/// Why a run failed, for the log: the provider's own message when it has one (such as
/// "HTTP Error: 401"), else the error's description, then its domain and code. Every word that
/// looks like a key reads "[redacted]" (`withoutKeys`), whichever layer the error came from.
std::string failureCause(const ProviderError& error);

}  // namespace penwhisk
