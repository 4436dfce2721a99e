#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "runtime/hub/HubClient.h"
#include "runtime/hub/LocalModelSpec.h"
#include "runtime/model/Model.h"
#include "runtime/tokenizer/Tokenizer.h"

namespace penwhisk::runtime {

/// A loaded model with its tokenizer. The model keeps one KV cache, so all work on it goes
/// through withLoadedModel, which lets one caller in at a time.
class LoadedModel final {
 public:
  LoadedModel(std::unique_ptr<Model> model, Tokenizer tokenizer)
      : m_model(std::move(model)), m_tokenizer(std::move(tokenizer)) {}

  /// Runs work(Model&, const Tokenizer&) with exclusive access and returns its result;
  /// concurrent callers wait for each other.
  template <typename Work>
  decltype(auto) withLoadedModel(Work&& work) {
    const std::lock_guard lock(m_mutex);
    return std::forward<Work>(work)(*m_model, static_cast<const Tokenizer&>(m_tokenizer));
  }

 private:
  std::mutex m_mutex;
  std::unique_ptr<Model> m_model;
  Tokenizer m_tokenizer;
};

/// The files a local model is loaded from; nothing else is downloaded.
inline const std::vector<std::string> kModelFileGlobs = {"*.safetensors", "*.json"};

/// Downloads what is missing of modelSpec's repository through client (progress as the client
/// reports it; a stop through `stop` ends it with HubStoppedError, keeping what came), then loads
/// the weights and the tokenizer from the folder. Throws HubError, LoadError, TokenizerError or
/// ChatTemplateError.
std::shared_ptr<LoadedModel> loadLocalModel(const HubClient& client,
                                            const LocalModelSpec& modelSpec,
                                            const HubProgressHandler& progress,
                                            std::stop_token stop = {});

/// Loads modelSpec from an earlier complete download, asking the service nothing; null when no
/// complete download is on disk. Throws as loadLocalModel does.
std::shared_ptr<LoadedModel> loadDownloadedModel(const HubClient& client,
                                                 const LocalModelSpec& modelSpec);

}  // namespace penwhisk::runtime
