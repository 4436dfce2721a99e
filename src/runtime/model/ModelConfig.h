#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace penwhisk::runtime {

/// Affine quantization of one layer: groups of groupSize weights share a scale and a bias.
struct QuantSpec {
  int groupSize = 64;
  int bits = 4;
};

/// The "llama3" frequency scaling of rotary embeddings.
struct RopeScaling {
  float factor = 1.0f;
  float lowFreqFactor = 1.0f;
  float highFreqFactor = 4.0f;
  int originalMaxPositions = 8192;
};

/// What config.json (and generation_config.json) say about a model's shape.
struct ModelConfig {
  std::string modelType;  // "llama" or "qwen2"
  int hiddenSize = 0;
  int numLayers = 0;
  int numHeads = 0;
  int numKvHeads = 0;
  int headDim = 0;
  int intermediateSize = 0;
  int vocabSize = 0;
  float rmsNormEps = 1e-5f;
  float ropeTheta = 10000.0f;
  std::optional<RopeScaling> ropeScaling;
  bool tieWordEmbeddings = false;
  bool attentionBias = false;
  /// Default quantization and per-layer overrides (nullopt = that layer is not quantized).
  std::optional<QuantSpec> quantization;
  std::map<std::string, std::optional<QuantSpec>> layerQuantization;
  std::set<int> eosTokenIds;

  /// Quantization of the layer at that path ("model.layers.0.mlp.down_proj").
  std::optional<QuantSpec> quantizationFor(const std::string& layerPath) const;
};

/// Parses config.json (and generation_config.json when given). Throws LoadError on an
/// unsupported model type, missing sizes, inconsistent head counts, or a value out of range or of
/// the wrong type (the message names the key).
ModelConfig parseModelConfig(const nlohmann::json& config,
                             const nlohmann::json* generationConfig = nullptr);

/// Reads config.json and the optional generation_config.json of a model folder.
ModelConfig readModelConfig(const std::filesystem::path& directory);

}  // namespace penwhisk::runtime
