#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include "llm/LLMStreamProvider.h"
#include "llm/LocalProviderFactory.h"
#include "runtime/hub/LoadedModel.h"
#include "runtime/model/Generate.h"

namespace penwhisk {

/// The runtime's operations the provider calls; tests replace some of them.
struct LocalRuntimeOperations {
  std::function<std::shared_ptr<runtime::LoadedModel>(
      const runtime::HubClient&, const runtime::LocalModelSpec&, const runtime::HubProgressHandler&,
      std::stop_token)>
      loadLocalModel = runtime::loadLocalModel;
  std::function<std::shared_ptr<runtime::LoadedModel>(const runtime::HubClient&,
                                                      const runtime::LocalModelSpec&)>
      loadDownloadedModel = runtime::loadDownloadedModel;
  std::function<int64_t(const runtime::Model&)> countModelParameters =
      runtime::countModelParameters;
  std::function<std::vector<int>(
      const std::vector<int>&, const runtime::GenerationSettings&, runtime::Model&,
      const std::set<int>&,
      const std::function<runtime::GenerateDisposition(const std::vector<int>&)>&, std::stop_token)>
      generateTokens = runtime::generateTokens;
};

/// The back end that runs a 4-bit model on this machine: `load` downloads the model when it is
/// not on disk yet and a download is allowed, publishing its progress, and loads it; without
/// that permission a model not complete on disk leaves the state `notLoaded`. A download stops
/// when the provider goes away, keeping its files for the next one. Each stream turns the
/// prompts into one chat message and streams the generated text. Lives on the main thread;
/// loads and generations run on threads of their own that hold only shared state, never the
/// provider.
class LocalLLMProvider final : public LLMStreamProvider {
  Q_OBJECT

 public:
  using Runtime = LocalRuntimeOperations;

  /// The runtime's buffer-cache limit, set before every load: 2000 MiB.
  static constexpr std::size_t kCacheLimitBytes = 2000u * 1048576u;

  /// Nothing is loaded yet; the state is `loading` from the start.
  LocalLLMProvider(runtime::LocalModelSpec modelConfiguration,
                   runtime::GenerationSettings generateParameters, int maxTokens,
                   Runtime runtime = Runtime(), ModelDownload download = ModelDownload::allowed);
  /// Stops a download in progress.
  ~LocalLLMProvider() override;

  ProviderLoadState loadState() const override { return m_loadState; }
  void load(LoadCompletion done) override;
  TextStream generateStream(const std::string& systemPrompt,
                            const std::string& userPrompt) override;

  /// The loaded model; null until a load succeeds. Readable from any thread.
  std::shared_ptr<runtime::LoadedModel> modelContainer() const;
  const runtime::LocalModelSpec& modelConfiguration() const { return m_modelConfiguration; }
  const runtime::GenerationSettings& generateParameters() const { return m_generateParameters; }
  int maxTokens() const { return m_maxTokens; }

 private:
  void setLoadState(ProviderLoadState state);
  void setModelContainer(std::shared_ptr<runtime::LoadedModel> model);
  std::optional<ProviderError> loadFailure() const;

  mutable std::mutex m_containerMutex;  // generateStream may be called from any thread
  std::shared_ptr<runtime::LoadedModel> m_modelContainer;
  std::optional<ProviderError> m_loadFailure;  // why the last load failed, under the same mutex
  const runtime::LocalModelSpec m_modelConfiguration;
  const runtime::GenerationSettings m_generateParameters;
  const int m_maxTokens;
  const ModelDownload m_download;
  const Runtime m_runtime;
  std::stop_source m_stop;
  ProviderLoadState m_loadState = ProviderLoadState::loading();
};

}  // namespace penwhisk
