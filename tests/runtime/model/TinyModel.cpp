/*
 * Builds small model directories on disk for tests. writeTinyModel draws seeded random weights,
 * passes each linear layer through quantize (or floatTensor for the one layer left in F32), writes
 * them with writeSafetensors as one file or two shards with an index, then writes config.json.
 * Tensors live in a std::map, so the header and the data section both follow name order. TempDir
 * gives each test a scratch directory that is removed when it goes out of scope.
 */
#include "TinyModel.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "runtime/model/Half.h"

namespace penwhisk::runtime::testing {

// The file is an 8-byte little-endian header length, the JSON header, then the tensor bytes.
// Offsets are relative to the start of the data, e.g. tensors of 12 and 4 bytes get [0, 12] and
// [12, 16].
void writeSafetensors(const std::filesystem::path& path,
                      const std::map<std::string, RawTensor>& tensors,
                      const nlohmann::json& metadata) {
  nlohmann::json header = nlohmann::json::object();
  if (!metadata.is_null()) {
    header["__metadata__"] = metadata;
  }
  // Offsets grow in map order and the write loop below walks the same map, so each offset points
  // at its own bytes.
  size_t offset = 0;
  for (const auto& [name, tensor] : tensors) {
    header[name] = {{"dtype", tensor.dtype},
                    {"shape", tensor.shape},
                    {"data_offsets", {offset, offset + tensor.bytes.size()}}};
    offset += tensor.bytes.size();
  }
  std::string text = header.dump();
  // Space padding keeps 8 + header length a multiple of 8, so the data section starts 8-byte
  // aligned.
  while (text.size() % 8 != 0) {
    text += ' ';
  }
  std::ofstream out(path, std::ios::binary);
  uint64_t length = text.size();
  // The length goes out byte by byte, low byte first, so the prefix is little-endian whatever the
  // host order.
  for (int i = 0; i < 8; ++i) {
    out.put(static_cast<char>((length >> (8 * i)) & 0xff));
  }
  out << text;
  for (const auto& [name, tensor] : tensors) {
    out.write(reinterpret_cast<const char*>(tensor.bytes.data()),
              static_cast<std::streamsize>(tensor.bytes.size()));
  }
}

RawTensor floatTensor(const std::vector<float>& values, std::vector<int64_t> shape,
                      runtime::DType type) {
  RawTensor t;
  t.shape = std::move(shape);
  if (type == runtime::DType::f32) {
    t.dtype = "F32";
    t.bytes.resize(values.size() * 4);
    std::memcpy(t.bytes.data(), values.data(), t.bytes.size());
    return t;
  }
  // Any type other than f32 or f16 is written as BF16.
  t.dtype = type == runtime::DType::f16 ? "F16" : "BF16";
  t.bytes.resize(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint16_t h = type == runtime::DType::f16 ? runtime::floatToHalf(values[i])
                                                   : runtime::floatToBf16(values[i]);
    std::memcpy(t.bytes.data() + 2 * i, &h, 2);
  }
  return t;
}

namespace {

// Gives v as it reads back after being stored in type, so quantize works with the scale and bias
// the loader will see; f32 and other types pass through unchanged.
float roundTrip(float v, runtime::DType type) {
  switch (type) {
    case runtime::DType::f16:
      return runtime::halfToFloat(runtime::floatToHalf(v));
    case runtime::DType::bf16:
      return runtime::bf16ToFloat(runtime::floatToBf16(v));
    default:
      return v;
  }
}

}  // namespace

Quantized quantize(const std::vector<float>& w, int rows, int cols, int groupSize,
                   runtime::DType scaleType) {
  const int groups = cols / groupSize;
  std::vector<float> scales(static_cast<size_t>(rows) * groups);
  std::vector<float> biases(scales.size());
  std::vector<uint32_t> words(static_cast<size_t>(rows) * cols / 8, 0);
  Quantized result;
  result.dequantized.resize(w.size());
  for (int r = 0; r < rows; ++r) {
    for (int g = 0; g < groups; ++g) {
      const float* wg = w.data() + static_cast<size_t>(r) * cols + g * groupSize;
      const float lo = *std::min_element(wg, wg + groupSize);
      const float hi = *std::max_element(wg, wg + groupSize);
      // The 1e-6 floor keeps the scale above zero for a constant group. For example, lo = -1 and
      // hi = 2 give a scale of about 0.2 and a bias of -1, and w = 0.5 maps to q = 8.
      const float scale = roundTrip(std::max(hi - lo, 1e-6f) / 15.0f, scaleType);
      const float bias = roundTrip(lo, scaleType);
      scales[r * groups + g] = scale;
      biases[r * groups + g] = bias;
      for (int i = 0; i < groupSize; ++i) {
        const int c = g * groupSize + i;
        // Clamping is needed because the rounded scale and bias can push the top or bottom of a
        // group just past 15 or below 0.
        const int q = std::clamp(static_cast<int>(std::lround((wg[i] - bias) / scale)), 0, 15);
        // Eight 4-bit codes share a word, and column c sits at bit 4 * (c % 8), lowest nibble
        // first: c = 10 lands in the row's second word, shifted by 8.
        words[(static_cast<size_t>(r) * cols + c) / 8] |= static_cast<uint32_t>(q) << (4 * (c % 8));
        result.dequantized[static_cast<size_t>(r) * cols + c] = scale * q + bias;
      }
    }
  }
  result.weight.dtype = "U32";
  result.weight.shape = {rows, cols / 8};
  result.weight.bytes.resize(words.size() * 4);
  std::memcpy(result.weight.bytes.data(), words.data(), result.weight.bytes.size());
  result.scales = floatTensor(scales, {rows, groups}, scaleType);
  result.biases = floatTensor(biases, {rows, groups}, scaleType);
  return result;
}

// The generator is seeded from the spec, so the same spec always writes the same weights. The
// order of the add calls fixes which random draws each tensor gets, so reordering them changes
// every later tensor.
void writeTinyModel(const std::filesystem::path& dir, const TinySpec& shape) {
  std::filesystem::create_directories(dir);
  std::mt19937 rng(shape.seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const int headDim = shape.hidden / shape.heads;
  const bool qwen = shape.modelType == "qwen2";
  std::map<std::string, RawTensor> tensors;
  auto randomVector = [&](size_t n, float scale, float offset) {
    std::vector<float> v(n);
    for (float& x : v) {
      x = offset + scale * normal(rng);
    }
    return v;
  };
  auto addLinear = [&](const std::string& path, int in, int out, bool bias) {
    // Weights have a standard deviation of 1/sqrt(in), which keeps each output near unit scale.
    const auto w = randomVector(static_cast<size_t>(in) * out, 1.0f / std::sqrt(float(in)), 0.0f);
    // This layer keeps a plain F32 weight with no scales or biases, and config.json marks it false
    // under quantization further down.
    if (path == shape.unquantizedLayer) {
      tensors[path + ".weight"] = floatTensor(w, {out, in}, runtime::DType::f32);
    } else {
      Quantized q = quantize(w, out, in, shape.groupSize, shape.scaleType);
      tensors[path + ".weight"] = q.weight;
      tensors[path + ".scales"] = q.scales;
      tensors[path + ".biases"] = q.biases;
    }
    if (bias) {
      // Only the qwen2 q, k and v projections get a bias, and it is stored in the scale dtype.
      tensors[path + ".bias"] = floatTensor(randomVector(out, 0.1f, 0.0f), {out}, shape.scaleType);
    }
  };
  auto addNorm = [&](const std::string& name) {
    // Norm weights are scattered around 1 with a standard deviation of 0.1.
    tensors[name] =
        floatTensor(randomVector(shape.hidden, 0.1f, 1.0f), {shape.hidden}, shape.scaleType);
  };
  // The embedding is written as a quantized [vocab, hidden] linear layer.
  addLinear("model.embed_tokens", shape.hidden, shape.vocab, false);
  // With tied embeddings no lm_head tensor is written.
  if (!shape.tied) {
    addLinear("lm_head", shape.hidden, shape.vocab, false);
  }
  for (int l = 0; l < shape.layers; ++l) {
    const std::string p = "model.layers." + std::to_string(l) + ".";
    addNorm(p + "input_layernorm.weight");
    addNorm(p + "post_attention_layernorm.weight");
    addLinear(p + "self_attn.q_proj", shape.hidden, shape.heads * headDim, qwen);
    addLinear(p + "self_attn.k_proj", shape.hidden, shape.kvHeads * headDim, qwen);
    addLinear(p + "self_attn.v_proj", shape.hidden, shape.kvHeads * headDim, qwen);
    addLinear(p + "self_attn.o_proj", shape.heads * headDim, shape.hidden, false);
    addLinear(p + "mlp.gate_proj", shape.hidden, shape.intermediate, false);
    addLinear(p + "mlp.up_proj", shape.hidden, shape.intermediate, false);
    addLinear(p + "mlp.down_proj", shape.intermediate, shape.hidden, false);
  }
  addNorm("model.norm.weight");

  if (shape.shard) {
    std::map<std::string, RawTensor> first, second;
    nlohmann::json weightMap = nlohmann::json::object();
    for (auto& [name, tensor] : tensors) {
      // Layer 0 and the embedding go to the first shard and everything else to the second, and
      // weight_map records the file of each tensor.
      const bool inFirst =
          name.find("layers.0.") != std::string::npos || name.find("embed") != std::string::npos;
      const std::string file =
          inFirst ? "model-00001-of-00002.safetensors" : "model-00002-of-00002.safetensors";
      (inFirst ? first : second)[name] = tensor;
      weightMap[name] = file;
    }
    writeSafetensors(dir / "model-00001-of-00002.safetensors", first, {{"format", "mlx"}});
    writeSafetensors(dir / "model-00002-of-00002.safetensors", second, {{"format", "mlx"}});
    // total_size is written as 0, not the real byte count.
    std::ofstream(dir / "model.safetensors.index.json")
        << nlohmann::json{{"metadata", {{"total_size", 0}}}, {"weight_map", weightMap}}.dump(2);
  } else {
    writeSafetensors(dir / "model.safetensors", tensors, {{"format", "mlx"}});
  }

  nlohmann::json config = {
      {"model_type", shape.modelType},
      {"hidden_size", shape.hidden},
      {"num_hidden_layers", shape.layers},
      {"num_attention_heads", shape.heads},
      {"num_key_value_heads", shape.kvHeads},
      {"intermediate_size", shape.intermediate},
      {"vocab_size", shape.vocab},
      {"rms_norm_eps", qwen ? 1e-6 : 1e-5},
      {"rope_theta", qwen ? 1000000.0 : 500000.0},
      {"tie_word_embeddings", shape.tied},
      {"quantization", {{"group_size", shape.groupSize}, {"bits", 4}}},
  };
  // This per-layer override in the quantization section matches the F32 tensor written by
  // addLinear.
  if (!shape.unquantizedLayer.empty()) {
    config["quantization"][shape.unquantizedLayer] = false;
  }
  if (shape.llama3Rope) {
    // A short original context puts the tiny head's frequencies in all three bands.
    config["rope_scaling"] = {{"rope_type", "llama3"},
                              {"factor", 8.0},
                              {"low_freq_factor", 1.0},
                              {"high_freq_factor", 4.0},
                              {"original_max_position_embeddings", 64}};
  }
  if (!shape.eosTokenId.is_null()) {
    config["eos_token_id"] = shape.eosTokenId;
  }
  std::ofstream(dir / "config.json") << config.dump(2);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "penwhisk-model-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the string in place, which is why m_path takes pattern
  // only after the call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(m_path, error);
}

}  // namespace penwhisk::runtime::testing
