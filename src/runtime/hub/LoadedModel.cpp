/*
 * Defines the three built-in model specs and the two ways to turn a spec into a LoadedModel:
 * downloading the missing files through the hub client first, or using only a complete snapshot
 * already on disk. Both paths end in loadFolder, which reads weights and tokenizer from the same
 * folder.
 */
#include "runtime/hub/LoadedModel.h"

namespace penwhisk::runtime {

const LocalModelSpec& LocalModelSpec::llama3_2_1B() {
  // A function-local static is built on the first call, once even under concurrent callers, and
  // every caller gets the same object.
  static const LocalModelSpec modelSpec{"mlx-community/Llama-3.2-1B-Instruct-4bit", {}};
  return modelSpec;
}

const LocalModelSpec& LocalModelSpec::llama3_2_3B() {
  static const LocalModelSpec modelSpec{"mlx-community/Llama-3.2-3B-Instruct-4bit", {}};
  return modelSpec;
}

const LocalModelSpec& LocalModelSpec::qwen2_5_7B() {
  static const LocalModelSpec modelSpec{"mlx-community/Qwen2.5-7B-Instruct-4bit", {}};
  return modelSpec;
}

namespace {

std::shared_ptr<LoadedModel> loadFolder(const std::filesystem::path& dir) {
  // The model is loaded before the tokenizer; if either throws, no LoadedModel is made.
  std::unique_ptr<Model> model = loadModel(dir);
  Tokenizer tokenizer = Tokenizer::fromDirectory(dir);
  return std::make_shared<LoadedModel>(std::move(model), std::move(tokenizer));
}

}  // namespace

std::shared_ptr<LoadedModel> loadLocalModel(const HubClient& client,
                                            const LocalModelSpec& modelSpec,
                                            const HubProgressHandler& progress,
                                            std::stop_token stop) {
  // Only files matching kModelFileGlobs are fetched, from the "main" revision.
  return loadFolder(
      client.snapshot(modelSpec.repositoryId, kModelFileGlobs, progress, "main", std::move(stop)));
}

std::shared_ptr<LoadedModel> loadDownloadedModel(const HubClient& client,
                                                 const LocalModelSpec& modelSpec) {
  const std::optional<std::filesystem::path> dir = client.completeSnapshot(modelSpec.repositoryId);
  // An absent complete snapshot gives null rather than an exception, so the caller can choose to
  // download.
  return dir ? loadFolder(*dir) : nullptr;
}

}  // namespace penwhisk::runtime
