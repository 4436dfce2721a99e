#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "llm/ProviderLoadState.h"  // downloadPercent
#include "runtime/hub/LocalModelSpec.h"

namespace penwhisk {

/// The text the local model is asked with: the system prompt, "\n\nUser: ", the user prompt and
/// "\n\nAssistant:".
std::string localPromptText(const std::string& systemPrompt, const std::string& userPrompt);

/// "Downloading <display name>: <percent>%".
std::string downloadingLogLine(const runtime::LocalModelSpec& modelSpec, double fraction);

/// "Loaded id(\"<repository>\"). Weights: <parameters / 1,048,576, rounded down>M".
std::string loadedLogLine(const runtime::LocalModelSpec& modelSpec, int64_t parameters);

/// Whole milliseconds since 1 January 2001, 00:00:00 UTC (0 before it): the sampling seed.
uint64_t millisecondsSinceReferenceDate(std::chrono::system_clock::time_point now);

}  // namespace penwhisk
