// Speed of the local runtime on a model of the Llama-3.2-1B-Instruct-4bit shape with random
// weights: prefill and decode tokens per second, peak RSS, and the memory-bandwidth bound.
// Prints figures only; nothing is asserted.
#include <sys/resource.h>
#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/model/Generate.h"
#include "runtime/model/Half.h"
#include "runtime/model/Kernels.h"
#include "runtime/model/Model.h"
#include "runtime/model/Safetensors.h"
#include "runtime/model/ThreadPool.h"

namespace {

using namespace penwhisk::runtime;
using Clock = std::chrono::steady_clock;

constexpr int kHidden = 2048;
constexpr int kLayers = 16;
constexpr int kHeads = 32;
constexpr int kKvHeads = 8;
constexpr int kHeadDim = 64;
constexpr int kIntermediate = 8192;
constexpr int kVocab = 128256;
constexpr int kGroup = 64;
constexpr int kPrompt = 512;
constexpr int kDecode = 128;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

uint64_t g_state = 0x9e3779b97f4a7c15ull;
uint64_t nextRandom() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return g_state;
}

struct Entry {
  std::string dtype;
  std::vector<int64_t> shape;
  size_t bytes;
  // Fills a chunk starting at byte offset.
  std::function<void(uint8_t*, size_t offset, size_t n)> fill;
};

// Streams every tensor to disk in chunks so the writer itself needs little memory.
size_t writeModel(const std::filesystem::path& dir) {
  std::map<std::string, Entry> tensors;
  auto bf16Fill = [](float value) {
    const uint16_t bits = floatToBf16(value);
    return [bits](uint8_t* out, size_t, size_t n) {
      for (size_t i = 0; i + 1 < n; i += 2) {
        std::memcpy(out + i, &bits, 2);
      }
    };
  };
  auto randomFill = [](uint8_t* out, size_t, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
      const uint64_t r = nextRandom();
      std::memcpy(out + i, &r, std::min<size_t>(8, n - i));
    }
  };
  auto linear = [&](const std::string& path, int64_t in, int64_t out) {
    // w = scale * q + bias with q uniform in 0..15: mean zero, deviation about 1 / sqrt(in).
    const float scale = 1.0f / (4.6f * std::sqrt(static_cast<float>(in)));
    tensors[path + ".weight"] = {
        "U32", {out, in / 8}, static_cast<size_t>(out * in / 2), randomFill};
    const size_t groupBytes = static_cast<size_t>(out * (in / kGroup) * 2);
    tensors[path + ".scales"] = {"BF16", {out, in / kGroup}, groupBytes, bf16Fill(scale)};
    tensors[path + ".biases"] = {"BF16", {out, in / kGroup}, groupBytes, bf16Fill(-7.5f * scale)};
  };
  auto norm = [&](const std::string& name) {
    tensors[name] = {"BF16", {kHidden}, kHidden * 2, bf16Fill(1.0f)};
  };
  linear("model.embed_tokens", kHidden, kVocab);
  for (int l = 0; l < kLayers; ++l) {
    const std::string p = "model.layers." + std::to_string(l) + ".";
    norm(p + "input_layernorm.weight");
    norm(p + "post_attention_layernorm.weight");
    linear(p + "self_attn.q_proj", kHidden, kHeads * kHeadDim);
    linear(p + "self_attn.k_proj", kHidden, kKvHeads * kHeadDim);
    linear(p + "self_attn.v_proj", kHidden, kKvHeads * kHeadDim);
    linear(p + "self_attn.o_proj", kHeads * kHeadDim, kHidden);
    linear(p + "mlp.gate_proj", kHidden, kIntermediate);
    linear(p + "mlp.up_proj", kHidden, kIntermediate);
    linear(p + "mlp.down_proj", kIntermediate, kHidden);
  }
  norm("model.norm.weight");

  nlohmann::json header = nlohmann::json::object();
  size_t offset = 0;
  for (const auto& [name, e] : tensors) {
    header[name] = {
        {"dtype", e.dtype}, {"shape", e.shape}, {"data_offsets", {offset, offset + e.bytes}}};
    offset += e.bytes;
  }
  std::string text = header.dump();
  std::ofstream out(dir / "model.safetensors", std::ios::binary);
  const uint64_t length = text.size();
  out.write(reinterpret_cast<const char*>(&length), 8);
  out << text;
  std::vector<uint8_t> chunk(1 << 20);
  for (const auto& [name, e] : tensors) {
    for (size_t done = 0; done < e.bytes; done += chunk.size()) {
      const size_t n = std::min(chunk.size(), e.bytes - done);
      e.fill(chunk.data(), done, n);
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    }
  }
  const nlohmann::json config = {{"model_type", "llama"},
                                 {"hidden_size", kHidden},
                                 {"num_hidden_layers", kLayers},
                                 {"num_attention_heads", kHeads},
                                 {"num_key_value_heads", kKvHeads},
                                 {"head_dim", kHeadDim},
                                 {"intermediate_size", kIntermediate},
                                 {"vocab_size", kVocab},
                                 {"rms_norm_eps", 1e-5},
                                 {"rope_theta", 500000.0},
                                 {"max_position_embeddings", 131072},
                                 {"tie_word_embeddings", true},
                                 {"rope_scaling",
                                  {{"rope_type", "llama3"},
                                   {"factor", 32.0},
                                   {"low_freq_factor", 1.0},
                                   {"high_freq_factor", 4.0},
                                   {"original_max_position_embeddings", 8192}}},
                                 {"quantization", {{"group_size", kGroup}, {"bits", 4}}},
                                 {"eos_token_id", {128001, 128008, 128009}}};
  std::ofstream(dir / "config.json") << config.dump(2);
  return offset;
}

// CPU seconds used by this process so far (all threads).
double cpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

// Peak resident set (VmHWM) in bytes.
size_t peakRss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  return 0;
}

// Reads the mapped weight file with every core, best of three passes: the bandwidth decode
// can hope for, measured on the very pages it streams.
double readBandwidth(const MappedFile& mapped) {
  const auto* words = reinterpret_cast<const uint64_t*>(mapped.data());
  const int64_t count = static_cast<int64_t>(mapped.size() / 8);
  double best = 0.0;
  for (int pass = 0; pass < 4; ++pass) {
    std::atomic<uint64_t> sink{0};
    const auto start = Clock::now();
    ThreadPool::shared().parallelFor(count, 1 << 16, [&](int64_t begin, int64_t end) {
      uint64_t a = 0, b = 0, c = 0, d = 0;
      int64_t i = begin;
      for (; i + 4 <= end; i += 4) {
        a ^= words[i];
        b ^= words[i + 1];
        c ^= words[i + 2];
        d ^= words[i + 3];
      }
      sink.fetch_xor(a ^ b ^ c ^ d);
    });
    const double s = seconds(start);
    if (pass > 0) {  // the first pass faults the pages in
      best = std::max(best, static_cast<double>(mapped.size()) / s);
    }
  }
  return best;
}

// Single-thread speed of the two matrix kernels on the gate projection's shape.
void kernelFigures() {
  const int rows = kIntermediate, cols = kHidden, groups = cols / kGroup;
  std::vector<uint8_t> packed(static_cast<size_t>(rows) * cols / 2);
  for (auto& b : packed) {
    b = static_cast<uint8_t>(nextRandom());
  }
  std::vector<uint16_t> scales(static_cast<size_t>(rows) * groups, floatToBf16(0.01f));
  kernels::QuantMatrix w;
  w.packed = packed.data();
  w.scales = reinterpret_cast<const std::byte*>(scales.data());
  w.biases = w.scales;
  w.scaleType = DType::bf16;
  w.rows = rows;
  w.cols = cols;
  w.groupSize = kGroup;
  const kernels::KernelSet& ks = kernels::kernelSet();
  const int tokens = 64;
  std::vector<float> x(static_cast<size_t>(tokens) * cols, 0.5f);
  std::vector<float> y(static_cast<size_t>(tokens) * rows);
  std::vector<int8_t> q(x.size());
  std::vector<float> qs(static_cast<size_t>(tokens) * groups), sums(qs.size());
  kernels::quantizeQ8Ref(x.data(), tokens, cols, kGroup, q.data(), qs.data(), sums.data());
  if (ks.q8Matmul != nullptr) {
    for (const int t : {1, 4}) {
      const kernels::Q8View view{q.data(), qs.data(), sums.data(), t, cols, kGroup};
      // Best of several runs: the machine may be shared.
      double s = 1e9;
      for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        ks.q8Matmul(w, view, y.data(), 0, rows);
        s = std::min(s, seconds(start));
      }
      std::printf("kernel q8 %d token(s) x [%d, %d], one thread: %.2f ms, %.1f GB/s of weights\n",
                  t, rows, cols, s * 1e3, packed.size() * 1.0625 / s / 1e9);
    }
  }
  if (ks.bf16Matmul != nullptr) {
    std::vector<uint16_t> xb(x.size()),
        scratch(static_cast<size_t>(kernels::bf16TileRows(cols)) * cols);
    kernels::toBf16InterleavedRef(x.data(), tokens, cols, xb.data());
    const int part = 1024;
    double s = 1e9;
    for (int i = 0; i < 10; ++i) {
      const auto start = Clock::now();
      ks.bf16Matmul(w, xb.data(), tokens, y.data(), 0, part, scratch.data());
      s = std::min(s, seconds(start));
    }
    std::printf("kernel bf16 tiled %d tokens x [%d, %d], one thread: %.2f ms, %.1f GMAC/s\n",
                tokens, part, cols, s * 1e3, 1.0 * tokens * part * cols / s / 1e9);
  }
}

// Cost of one hand-off to every thread and back, as a decode step pays it about 80 times.
void poolFigures() {
  ThreadPool& pool = ThreadPool::shared();
  std::atomic<int64_t> sink{0};
  const int rounds = 2000;
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    pool.parallelFor(pool.size() * 4, 1, [&](int64_t begin, int64_t end) { sink += end - begin; });
  }
  std::printf("thread pool: %.1f us per parallelFor over %d threads\n",
              seconds(start) / rounds * 1e6, pool.size());
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("kernels: %s, threads: %d\n", kernels::kernelSet().name, ThreadPool::shared().size());
  kernelFigures();
  poolFigures();
  char pattern[] = "/tmp/penwhisk-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = made;
  auto start = Clock::now();
  const size_t weightBytes = writeModel(dir);
  std::printf("wrote a Llama-3.2-1B-shaped 4-bit model: %.1f MB in %.1f s\n", weightBytes / 1e6,
              seconds(start));

  // A second mapping of the weights, for the bandwidth figure at the end.
  const MappedFile weightFile(dir / "model.safetensors");
  {
    auto model = loadModel(dir);
    // The mappings keep the data; nothing is left on disk even if the run is interrupted.
    std::filesystem::remove_all(dir);
    std::printf("parameters (stored elements): %lld\n",
                static_cast<long long>(countModelParameters(*model)));
    std::vector<int> prompt(kPrompt);
    for (int& t : prompt) {
      t = static_cast<int>(nextRandom() % kVocab);
    }
    std::vector<float> logits(kVocab);
    // Warm up: fault every weight page in and size the buffers.
    model->forward(prompt.data(), 16, logits.data());
    model->forward(prompt.data(), 1, logits.data());
    model->resetCache();

    std::printf("machine load average before: %s\n", loadAverage().c_str());
    double cpu = cpuSeconds();
    start = Clock::now();
    model->forward(prompt.data(), kPrompt, logits.data());
    const double prefill = seconds(start);
    const double prefillCpu = cpuSeconds() - cpu;
    GenerationSettings greedy;
    greedy.temperature = 0.0f;
    std::vector<int> history = prompt;
    cpu = cpuSeconds();
    start = Clock::now();
    for (int i = 0; i < kDecode; ++i) {
      const int token = sampleToken(logits, greedy, history);
      history.push_back(token);
      model->forward(&token, 1, logits.data());
    }
    const double decode = seconds(start);
    const double decodeCpu = cpuSeconds() - cpu;
    const size_t kvBytes = model->kvCacheBytes();
    const size_t rss = peakRss();
    // Busy cores well below the thread count mean other programs had the CPU.
    std::printf("prefill: %d tokens in %.3f s = %.1f tok/s (%.1f cores busy)\n", kPrompt, prefill,
                kPrompt / prefill, prefillCpu / prefill);
    std::printf("decode: %d tokens in %.3f s = %.1f tok/s (context %d..%d, %.1f cores busy)\n",
                kDecode, decode, kDecode / decode, kPrompt, kPrompt + kDecode, decodeCpu / decode);
    std::printf("peak RSS: %.1f MB; weights %.1f MB + KV cache %.1f MB = %.1f MB; ratio %.3f\n",
                rss / 1e6, weightBytes / 1e6, kvBytes / 1e6, (weightBytes + kvBytes) / 1e6,
                static_cast<double>(rss) / static_cast<double>(weightBytes + kvBytes));

    // End to end through generateTokens with the provider's settings.
    seedRandom(1);
    int produced = 0;
    start = Clock::now();
    generateTokens(prompt, GenerationSettings{}, *model, {}, [&](const std::vector<int>& so) {
      produced = static_cast<int>(so.size());
      return so.size() >= kDecode ? GenerateDisposition::stop : GenerateDisposition::more;
    });
    std::printf("generateTokens (prefill %d + %d tokens, temperature 0.1): %.3f s\n", kPrompt,
                produced, seconds(start));
  }
  const double bandwidth = readBandwidth(weightFile);
  // Every decode step streams all weights once (the tied embedding is the output layer too).
  std::printf("memory bandwidth (all cores reading the weights): %.1f GB/s\n", bandwidth / 1e9);
  std::printf("bandwidth bound for decode: %.1f MB per token -> %.1f tok/s\n", weightBytes / 1e6,
              bandwidth / static_cast<double>(weightBytes));
  return 0;
}
