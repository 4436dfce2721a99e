#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <stop_token>
#include <vector>

#include "runtime/model/KvCache.h"
#include "runtime/model/Linear.h"
#include "runtime/model/ModelConfig.h"
#include "runtime/model/Safetensors.h"

namespace penwhisk::runtime {

/// A decoder-only transformer ("llama" or "qwen2") whose weights are read into memory once, with
/// its KV cache. Not thread-safe: one generation at a time.
class Model final {
 public:
  Model(const std::filesystem::path& directory, ModelConfig config);

  const ModelConfig& config() const { return m_config; }
  /// End-of-sequence ids from config.json / generation_config.json, or the family's defaults.
  const std::set<int>& eosTokenIds() const { return m_config.eosTokenIds; }

  /// Runs tokens [count] at the next cache positions and appends them to the KV cache. When
  /// logits is given it receives the logits of the last token: float [vocabSize]. A stop
  /// requested meanwhile ends the pass within one small piece of work on each thread: it then
  /// returns false, the cache keeps its length and logits hold nothing of use.
  bool forward(const int* tokens, int count, float* logits, std::stop_token stop = {});
  /// Forgets every cached position.
  void resetCache();
  int cacheLength() const { return m_cache.length(); }
  size_t kvCacheBytes() const { return m_cache.bytes(); }

  /// Stored elements of all weights (see countModelParameters).
  int64_t storedElements() const;
  /// The weights as loaded (the benchmark reads their memory for its bandwidth figure).
  const WeightStore& weights() const { return m_weights; }

 private:
  struct Layer {
    std::vector<float> inputNorm;      // [hidden]
    std::vector<float> attentionNorm;  // [hidden]
    Linear q, k, v, o, gate, up, down;
  };

  void embed(const int* tokens, int count, float* out);
  void attention(int layer, int count, const float* q, float* out);
  /// Cosines and sines of the rotary embedding for positions firstPosition.. : table
  /// [count, headDim] (cosines [headDim / 2] then sines per position), once per forward step.
  void rotaryTable(int count, int firstPosition, float* table);
  void rope(float* x, int count, int heads, const float* table);
  void trimScratch();

  ModelConfig m_config;
  WeightStore m_weights;
  Linear m_embedding;  // [vocab, hidden], also the output layer when tied
  Linear m_lmHead;     // [vocab, hidden] when not tied
  std::vector<Layer> m_layers;
  std::vector<float> m_finalNorm;       // [hidden]
  std::vector<float> m_invFrequencies;  // [headDim / 2]
  KvCache m_cache;
  MatmulEngine m_engine;
  std::vector<float> m_scratch;         // activations of one forward step
  std::vector<float> m_attentionParts;  // partial attention results of a split context
  std::vector<int> m_partsLeft;         // [count * kvHeads] parts not yet finished

  // Context parts for few tokens: no shorter than this, and no more of them than that.
  static constexpr int kMinPartPositions = 32;
  static constexpr int kMaxParts = 16;
};

/// Loads config.json, generation_config.json (when present) and the safetensors weights of a
/// model folder. Throws LoadError with a clear message on anything missing or malformed.
std::unique_ptr<Model> loadModel(const std::filesystem::path& directory);

/// The parameter count as MLX reports it for a model: the number of stored elements, so a
/// 4-bit layer counts one per packed uint32 word (8 weights) plus its scales and biases.
int64_t countModelParameters(const Model& model);

/// Bounds the bytes the runtime keeps in its reusable scratch buffers between forward steps
/// (buffers above the limit are released after each step). Applies to every model.
void setCacheLimit(size_t bytes);
size_t cacheLimit();

}  // namespace penwhisk::runtime
