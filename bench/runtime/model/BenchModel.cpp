/*
 * Builds a random quantized model of a named shape on disk. modelShape gives the layer sizes.
 * writeBenchModel lists every tensor in a name-sorted map, each with its dtype, shape, byte count
 * and fill function. It writes a safetensors header whose offsets follow that map, then streams
 * each tensor's bytes in 1 MiB chunks in the same order, and writes config.json. Weight words come
 * from the shared xorshift stream and scales and biases are constant bf16 values. It returns the
 * byte counts a decode step reads.
 */
#include "BenchModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/model/Half.h"

namespace penwhisk::bench {

namespace {

// Inputs per scale-and-bias group. Every in-width the shapes use (hidden, intermediate, q width)
// is a multiple of 64, so in / kGroup drops nothing: 3584 gives 56 groups.
constexpr int kGroup = 64;

// fill is called once per chunk, in order, for the next n bytes. Both fills here write the same
// pattern at any offset, so chunk boundaries change nothing.
struct Entry {
  std::string dtype;
  std::vector<int64_t> shape;
  size_t bytes;
  std::function<void(uint8_t* out, size_t n)> fill;  // the next n bytes
};

std::function<void(uint8_t*, size_t)> bf16Fill(float value) {
  const uint16_t bits = runtime::floatToBf16(value);
  return [bits](uint8_t* out, size_t n) {
    // Writes the 2-byte pattern at each even offset. n is always even here, because bf16 tensors
    // have 2·n bytes and the 1 MiB chunk is even.
    for (size_t i = 0; i + 1 < n; i += 2) {
      std::memcpy(out + i, &bits, 2);
    }
  };
}

void randomFill(uint8_t* out, size_t n) {
  // One 8-byte random word per step; the last copy is cut to the bytes left.
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t r = nextRandom();
    std::memcpy(out + i, &r, std::min<size_t>(8, n - i));
  }
}

nlohmann::json config(const ModelShape& s) {
  nlohmann::json c = {{"model_type", s.modelType},
                      {"hidden_size", s.hidden},
                      {"num_hidden_layers", s.layers},
                      {"num_attention_heads", s.heads},
                      {"num_key_value_heads", s.kvHeads},
                      {"head_dim", s.headDim},
                      {"intermediate_size", s.intermediate},
                      {"vocab_size", s.vocab},
                      {"tie_word_embeddings", s.tied},
                      {"max_position_embeddings", 32768},
                      {"quantization", {{"group_size", kGroup}, {"bits", 4}}}};
  // Any model type other than qwen2 gets the llama settings.
  if (s.modelType == "qwen2") {
    c["rms_norm_eps"] = 1e-6;
    c["rope_theta"] = 1000000.0;
    c["eos_token_id"] = 151645;
  } else {
    c["rms_norm_eps"] = 1e-5;
    c["rope_theta"] = 500000.0;
    c["rope_scaling"] = {{"rope_type", "llama3"},
                         {"factor", 32.0},
                         {"low_freq_factor", 1.0},
                         {"high_freq_factor", 4.0},
                         {"original_max_position_embeddings", 8192}};
    c["eos_token_id"] = {128001, 128008, 128009};
  }
  return c;
}

}  // namespace

uint64_t nextRandom() {
  // The fixed seed is non-zero because xorshift started from zero stays zero. The state is shared
  // by every caller, so the values a caller gets depend on how many were drawn before it.
  static uint64_t state = 0x9e3779b97f4a7c15ull;
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

std::optional<ModelShape> modelShape(const std::string& name) {
  // Fields are given in declaration order: name, description, type, hidden, layers, heads,
  // kvHeads, headDim, intermediate, vocab, tied, attentionBias.
  if (name == "1b") {
    return ModelShape{"1b", "Llama-3.2-1B", "llama", 2048, 16,   32, 8,
                      64,   8192,           128256,  true, false};
  }
  if (name == "3b") {
    return ModelShape{"3b", "Llama-3.2-3B", "llama", 3072, 28,   24, 8,
                      128,  8192,           128256,  true, false};
  }
  if (name == "7b") {
    return ModelShape{"7b", "Qwen2.5-7B", "qwen2", 3584,   28,    28,
                      4,    128,          18944,   152064, false, true};
  }
  return std::nullopt;
}

WrittenModel writeBenchModel(const std::filesystem::path& dir, const ModelShape& s) {
  std::map<std::string, Entry> tensors;
  auto linear = [&](const std::string& path, int64_t in, int64_t out) {
    // w = scale * q + bias with q uniform in 0..15: mean zero, deviation about 1 / sqrt(in).
    const float scale = 1.0f / (4.6f * std::sqrt(static_cast<float>(in)));
    // Eight 4-bit values fit in each U32 word. For in = 2048 and out = 8192 this gives shape
    // {8192, 256} and 8 MiB, with {8192, 32} bf16 scales and biases.
    tensors[path + ".weight"] = {
        "U32", {out, in / 8}, static_cast<size_t>(out * in / 2), randomFill};
    const size_t groupBytes = static_cast<size_t>(out * (in / kGroup) * 2);
    tensors[path + ".scales"] = {"BF16", {out, in / kGroup}, groupBytes, bf16Fill(scale)};
    tensors[path + ".biases"] = {"BF16", {out, in / kGroup}, groupBytes, bf16Fill(-7.5f * scale)};
  };
  auto vector = [&](const std::string& name, int64_t n, float value) {
    tensors[name] = {"BF16", {n}, static_cast<size_t>(n) * 2, bf16Fill(value)};
  };
  const int qWidth = s.heads * s.headDim;
  const int kvWidth = s.kvHeads * s.headDim;
  // The embedding is quantized like a linear layer, as vocab rows of hidden inputs.
  linear("model.embed_tokens", s.hidden, s.vocab);
  if (!s.tied) {
    linear("lm_head", s.hidden, s.vocab);
  }
  for (int l = 0; l < s.layers; ++l) {
    const std::string p = "model.layers." + std::to_string(l) + ".";
    vector(p + "input_layernorm.weight", s.hidden, 1.0f);
    vector(p + "post_attention_layernorm.weight", s.hidden, 1.0f);
    linear(p + "self_attn.q_proj", s.hidden, qWidth);
    linear(p + "self_attn.k_proj", s.hidden, kvWidth);
    linear(p + "self_attn.v_proj", s.hidden, kvWidth);
    if (s.attentionBias) {
      vector(p + "self_attn.q_proj.bias", qWidth, 0.01f);
      vector(p + "self_attn.k_proj.bias", kvWidth, 0.01f);
      vector(p + "self_attn.v_proj.bias", kvWidth, 0.01f);
    }
    linear(p + "self_attn.o_proj", qWidth, s.hidden);
    linear(p + "mlp.gate_proj", s.hidden, s.intermediate);
    linear(p + "mlp.up_proj", s.hidden, s.intermediate);
    linear(p + "mlp.down_proj", s.intermediate, s.hidden);
  }
  vector("model.norm.weight", s.hidden, 1.0f);

  nlohmann::json header = nlohmann::json::object();
  WrittenModel written;
  // Offsets follow the map's sorted name order and count from the end of the header. The data
  // below is streamed in that same order, so each tensor lands at its offsets.
  for (const auto& [name, e] : tensors) {
    header[name] = {{"dtype", e.dtype},
                    {"shape", e.shape},
                    {"data_offsets", {written.fileBytes, written.fileBytes + e.bytes}}};
    written.fileBytes += e.bytes;
  }
  const std::string text = header.dump();
  std::ofstream out(dir / "model.safetensors", std::ios::binary);
  const uint64_t length = text.size();
  // The header's byte length comes first as 8 bytes, then the JSON text.
  out.write(reinterpret_cast<const char*>(&length), 8);
  out << text;
  // One 1 MiB buffer is refilled for every chunk of every tensor, so memory stays flat whatever
  // the model size.
  std::vector<uint8_t> chunk(1 << 20);
  for (const auto& [name, e] : tensors) {
    for (size_t done = 0; done < e.bytes; done += chunk.size()) {
      const size_t n = std::min(chunk.size(), e.bytes - done);
      e.fill(chunk.data(), n);
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    }
  }
  std::ofstream(dir / "config.json") << config(s).dump(2);

  size_t embedding = 0;
  for (const char* part : {".weight", ".scales", ".biases"}) {
    embedding += tensors.at(std::string("model.embed_tokens") + part).bytes;
  }
  // A tied model reads its whole embedding table as the output layer on each step. An untied one
  // reads only the row it looks up, so the table is taken out and one row is added back. For 1b a
  // row is 2048/2 + 2·(2048/64)·2 = 1152 bytes.
  written.perToken.weights = written.fileBytes;
  if (!s.tied) {
    written.perToken.weights -= embedding;
  }
  written.perToken.weights += embedding / s.vocab;  // the one row a token looks up
  // Layers × (keys and values) × kv width × 2 bytes: for 1b, 16·2·512·2 = 32768 bytes per
  // position.
  written.perToken.kvPerPosition = static_cast<size_t>(s.layers) * 2 * kvWidth * 2;
  return written;
}

}  // namespace penwhisk::bench
