#pragma once

#include <string>

#include "llm/LLMError.h"

namespace penwhisk {

/// Why a run failed, for the log: the provider's own message when it has one (such as
/// "HTTP Error: 401"), else the error's description, then its domain and code. Servers may
/// quote a key back in their messages, so every word that looks like one (a run of 20 or more
/// letters, digits, "-" and "_" holding a digit, or the value of a "key=" query item) reads
/// "[redacted]".
std::string failureCause(const ProviderError& error);

/// `text` with every word that looks like a key replaced by "[redacted]" (as above).
std::string withoutKeys(const std::string& text);

}  // namespace penwhisk
