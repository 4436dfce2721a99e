#pragma once

#include <memory>
#include <optional>

#include "llm/LLMStreamProvider.h"
#include "settings/ModelChoices.h"

namespace penwhisk {

/// Whether loading the local back end may download what is missing of its model: only when a
/// person asked for the download. Otherwise only a model already complete on disk is loaded,
/// and the service is not asked.
enum class ModelDownload { onDiskOnly, allowed };

/// The sampling settings and the token limit the manager gives the local back end.
struct LocalProviderParameters {
  int prefillStepSize = 512;
  float temperature = 0.1F;
  float topP = 1.0F;
  std::optional<float> repetitionPenalty;  // none
  int repetitionContextSize = 20;
  int maxTokens = 2000;
};

/// Builds the local back end for `model`. Defined by the local provider in llm/local/; a build
/// without it links a stand-in whose load fails with a clear error.
std::unique_ptr<LLMStreamProvider> createLocalProvider(LocalModel model,
                                                       const LocalProviderParameters& parameters,
                                                       ModelDownload download);

}  // namespace penwhisk
