#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The shapes of the three local models and a writer of random 4-bit models of those shapes, for
// the runtime benchmark.
namespace penwhisk::bench {

struct ModelShape {
  std::string name;         // "1b", "3b", "7b"
  std::string description;  // the model it stands for
  std::string modelType;    // "llama" or "qwen2"
  int hidden = 0;
  int layers = 0;
  int heads = 0;
  int kvHeads = 0;
  int headDim = 0;
  int intermediate = 0;
  int vocab = 0;
  bool tied = true;            // the output layer is the embedding table
  bool attentionBias = false;  // q, k and v have biases (Qwen2)
};

/// A fast pseudo-random stream (xorshift), the same in every run: random weights and prompts.
uint64_t nextRandom();

/// The shape of that name (1b, 3b, 7b), or nothing.
std::optional<ModelShape> modelShape(const std::string& name);

/// What a decode step reads: the weight bytes of every layer, the final norm and the output
/// layer plus one row of the embedding table (an untied model reads no more of it), and the
/// half-float keys and values of each position of the context.
struct BytesPerToken {
  size_t weights = 0;
  size_t kvPerPosition = 0;
  double at(double context) const { return static_cast<double>(weights) + kvPerPosition * context; }
};

struct WrittenModel {
  size_t fileBytes = 0;  // all tensors
  BytesPerToken perToken;
};

/// Writes config.json and model.safetensors of a random model of that shape into dir, streaming
/// every tensor in chunks so that the writer itself needs little memory.
WrittenModel writeBenchModel(const std::filesystem::path& dir, const ModelShape& shape);

}  // namespace penwhisk::bench
