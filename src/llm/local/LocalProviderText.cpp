/*
 * Builds the fixed texts of the local provider: the single-message prompt, its download and load
 * log lines, and the sampling seed taken from wall-clock time.
 */
#include "llm/local/LocalProviderText.h"

namespace penwhisk {

std::string localPromptText(const std::string& systemPrompt, const std::string& userPrompt) {
  return systemPrompt + "\n\nUser: " + userPrompt + "\n\nAssistant:";
}

std::string downloadingLogLine(const runtime::LocalModelSpec& modelSpec, double fraction) {
  return "Downloading " + modelSpec.modelDisplayName() + ": " +
         std::to_string(downloadPercent(fraction)) + "%";
}

std::string loadedLogLine(const runtime::LocalModelSpec& modelSpec, int64_t parameters) {
  // Integer division truncates: 1,235,814,400 parameters prints 1178M.
  return "Loaded " + modelSpec.printedId() + ". Weights: " + std::to_string(parameters / 1048576) +
         "M";
}

uint64_t millisecondsSinceReferenceDate(std::chrono::system_clock::time_point now) {
  // 2001-01-01T00:00:00Z is 978,307,200 s after the Unix epoch.
  constexpr int64_t kReferenceMilliseconds = 978307200LL * 1000;
  const int64_t sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Times at or before the reference give 0, so the unsigned cast never wraps; the Unix epoch
  // gives 0.
  return sinceEpoch > kReferenceMilliseconds
             ? static_cast<uint64_t>(sinceEpoch - kReferenceMilliseconds)
             : 0;
}

}  // namespace penwhisk
