// The manager's hook for the local back end: a provider for the chosen model.
#include "llm/LocalProviderFactory.h"

#include "llm/local/LocalLLMProvider.h"

namespace penwhisk {
namespace {

// Maps each LocalModel enumerator to its runtime spec.
const runtime::LocalModelSpec& specFor(LocalModel model) {
  switch (model) {
    case LocalModel::llama3_2_1B:
      return runtime::LocalModelSpec::llama3_2_1B();
    case LocalModel::llama3_2_3B:
      return runtime::LocalModelSpec::llama3_2_3B();
    case LocalModel::qwen2_5_7B:
      return runtime::LocalModelSpec::qwen2_5_7B();
  }
  // Reached only for a value outside the listed enumerators, which gets the 1B spec.
  return runtime::LocalModelSpec::llama3_2_1B();
}

}  // namespace

std::unique_ptr<LLMStreamProvider> createLocalProvider(LocalModel model,
                                                       const LocalProviderParameters& parameters,
                                                       ModelDownload download) {
  // Only the prefill and sampling fields are copied; other GenerationSettings fields keep their
  // defaults. maxTokens goes to the provider separately, where it stops generation in the token
  // callback.
  runtime::GenerationSettings settings;
  settings.prefillStepSize = parameters.prefillStepSize;
  settings.temperature = parameters.temperature;
  settings.topP = parameters.topP;
  settings.repetitionPenalty = parameters.repetitionPenalty;
  settings.repetitionContextSize = parameters.repetitionContextSize;
  // A default Runtime calls the real runtime operations.
  return std::make_unique<LocalLLMProvider>(specFor(model), settings, parameters.maxTokens,
                                            LocalLLMProvider::Runtime(), download);
}

}  // namespace penwhisk
