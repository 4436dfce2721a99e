#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/model/Safetensors.h"

namespace penwhisk::runtime::testing {

/// A tensor to write: raw little-endian bytes of the given dtype.
struct RawTensor {
  std::string dtype;  // "U32", "F16", "BF16", "F32" or anything else for refusal tests
  std::vector<int64_t> shape;
  std::vector<uint8_t> bytes;
};

/// Writes tensors in the safetensors layout (header sorted by name, data packed in that order).
void writeSafetensors(const std::filesystem::path& path,
                      const std::map<std::string, RawTensor>& tensors,
                      const nlohmann::json& metadata = nullptr);

/// Floats as F32/F16/BF16 bytes.
RawTensor floatTensor(const std::vector<float>& values, std::vector<int64_t> shape,
                      runtime::DType type);

/// Naive MLX-style affine quantization of w [rows, cols]: per group of groupSize, scale =
/// (max - min) / 15 and bias = min, q = round((w - bias) / scale). The tensors are the layer's
/// weight (U32 [rows, cols / 8]), scales and biases; dequantized gets scale * q + bias as
/// rounded through the scale dtype.
struct Quantized {
  RawTensor weight, scales, biases;
  std::vector<float> dequantized;  // [rows, cols]
};
Quantized quantize(const std::vector<float>& w, int rows, int cols, int groupSize,
                   runtime::DType scaleType);

/// The shape of a tiny test model.
struct TinySpec {
  std::string modelType = "llama";
  int hidden = 128;
  int layers = 2;
  int heads = 4;
  int kvHeads = 2;
  int intermediate = 192;
  int vocab = 101;
  int groupSize = 64;
  runtime::DType scaleType = runtime::DType::f16;
  bool tied = true;
  bool llama3Rope = true;
  bool shard = false;                   // two files and an index
  std::string unquantizedLayer;         // a layer kept in F32 through a per-layer override
  nlohmann::json eosTokenId = nullptr;  // written to config.json when set
  uint32_t seed = 1;
};

/// Short names in test output instead of a byte dump.
inline void PrintTo(const TinySpec& shape, std::ostream* os) {
  *os << shape.modelType << " hidden " << shape.hidden << " group " << shape.groupSize;
}

/// Writes config.json and the weights of a random model into dir (created).
void writeTinyModel(const std::filesystem::path& dir, const TinySpec& shape);

/// A fresh directory under the system temp dir, removed on destruction.
class TempDir final {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace penwhisk::runtime::testing
