// Speed of the local runtime on random 4-bit models of the three local models' shapes: prefill
// and decode tokens per second for each kernel set, decode from an empty context and at the
// prompt's context, against the memory-bandwidth bound of the bytes a decode step reads, and
// peak RSS. The kernel sets run one after the other in every round (the order turning from round
// to round), so their ratios come from one run on a machine whose load may change meanwhile.
// Prints figures only; nothing is asserted.
//
//   penwhisk_bench_runtime_model [--shape 1b|3b|7b] [--kernels a,b,...] [--rounds n]
//                                [--prompt n] [--decode n]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchModel.h"
#include "runtime/model/Generate.h"
#include "runtime/model/Half.h"
#include "runtime/model/Kernels.h"
#include "runtime/model/Model.h"
#include "runtime/model/Safetensors.h"
#include "runtime/model/ThreadPool.h"

namespace {

using namespace penwhisk::runtime;
using penwhisk::bench::ModelShape;
using penwhisk::bench::nextRandom;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string shape = "7b";
  std::vector<std::string> kernels;  // empty: every SIMD set this CPU runs, best first
  int rounds = 3;
  int prompt = 512;
  int decode = 128;
};

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// CPU seconds of the whole process (all threads) and of the calling thread.
double processCpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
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

// The CPU's model name and the flags that decide which kernel sets it runs.
std::string cpuDescription() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "unknown CPU", flags;
  const std::vector<std::string> relevant = {
      "sse4_2",   "avx",      "avx2",     "fma",         "f16c",        "avx_vnni", "avx512f",
      "avx512bw", "avx512vl", "avx512dq", "avx512_vnni", "avx512_bf16", "asimd",    "asimddp"};
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    if (line.rfind("model name", 0) == 0 && model == "unknown CPU") {
      model = line.substr(colon + 2);
    } else if ((line.rfind("flags", 0) == 0 || line.rfind("Features", 0) == 0) && flags.empty()) {
      const std::string all = " " + line.substr(colon + 1) + " ";
      for (const std::string& flag : relevant) {
        if (all.find(" " + flag + " ") != std::string::npos) {
          flags += (flags.empty() ? "" : " ") + flag;
        }
      }
    }
  }
  return model + "; flags: " + flags;
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) {
      items.push_back(list.substr(start, comma - start));
    }
    start = comma + 1;
  }
  return items;
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) {
      return false;
    }
    if (arg == "--shape") {
      options.shape = value;
    } else if (arg == "--kernels") {
      options.kernels = split(value);
    } else if (arg == "--rounds") {
      options.rounds = std::max(1, std::atoi(value));
    } else if (arg == "--prompt") {
      options.prompt = std::max(1, std::atoi(value));
    } else if (arg == "--decode") {
      options.decode = std::max(1, std::atoi(value));
    } else {
      return false;
    }
    ++i;
  }
  return true;
}

// Reads the mapped weight file with every core, best of two passes after one that faults the
// pages in: the bandwidth decode can hope for, measured on the very pages it streams.
double readBandwidth(const MappedFile& mapped) {
  const auto* words = reinterpret_cast<const uint64_t*>(mapped.data());
  const int64_t count = static_cast<int64_t>(mapped.size() / 8);
  double best = 0.0;
  for (int pass = 0; pass < 3; ++pass) {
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
    if (pass > 0) {
      best = std::max(best, static_cast<double>(mapped.size()) / s);
    }
  }
  return best;
}

// Single-thread speed of the matrix kernels on the gate projection's shape, timed in the
// thread's own CPU time so that other programs on the machine count less.
void kernelFigures(const ModelShape& shape, const std::vector<std::string>& sets) {
  const int rows = shape.intermediate, cols = shape.hidden, groups = cols / 64;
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
  w.groupSize = 64;
  const int tokens = 64, part = 256;  // many tokens meet a slice of the rows
  std::vector<float> x(static_cast<size_t>(tokens) * cols, 0.5f);
  std::vector<float> y(static_cast<size_t>(tokens) * rows);
  std::vector<int8_t> q(x.size());
  std::vector<float> qs(static_cast<size_t>(tokens) * groups), sums(qs.size());
  kernels::quantizeQ8Ref(x.data(), tokens, cols, 64, q.data(), qs.data(), sums.data());
  auto best = [](int runs, auto&& fn) {
    double s = 1e9;
    for (int i = 0; i < runs; ++i) {
      const double start = threadCpuSeconds();
      fn();
      s = std::min(s, threadCpuSeconds() - start);
    }
    return s;
  };
  std::printf(
      "single-thread kernels (CPU time) on [%d, %d]: one token over all rows (GB/s of "
      "weights); %d tokens over %d rows (GMAC/s)\n",
      rows, cols, tokens, part);
  for (const std::string& name : sets) {
    kernels::useKernelSet(name);
    const kernels::KernelSet& ks = kernels::kernelSet();
    if (ks.q8Matmul == nullptr) {
      continue;
    }
    const kernels::Q8View one{q.data(), qs.data(), sums.data(), 1, cols, 64};
    const kernels::Q8View many{q.data(), qs.data(), sums.data(), tokens, cols, 64};
    const double s1 = best(10, [&] { ks.q8Matmul(w, one, y.data(), 0, rows); });
    const double sMany = best(5, [&] { ks.q8Matmul(w, many, y.data(), 0, part); });
    std::printf("  %-12s %6.1f GB/s   %6.1f GMAC/s\n", name.c_str(),
                packed.size() * 1.0625 / s1 / 1e9, 1.0 * tokens * part * cols / sMany / 1e9);
  }
}

// Cost of one hand-off to every thread and back, as a decode step pays it about 150 times.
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

struct Rate {
  double tokensPerSecond = 0.0;
  double coresBusy = 0.0;  // well below the thread count: other programs had the CPU
};

// Greedy decode of `steps` tokens after `token`, one forward step each.
Rate decode(Model& model, int token, int steps) {
  GenerationSettings greedy;
  greedy.temperature = 0.0f;
  std::vector<float> logits(model.config().vocabSize);
  std::vector<int> history;
  const double cpu = processCpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    model.forward(&token, 1, logits.data());
    token = sampleToken(logits, greedy, history);
    history.push_back(token);
  }
  const double s = seconds(start);
  return {steps / s, (processCpuSeconds() - cpu) / s};
}

Rate prefill(Model& model, const std::vector<int>& prompt) {
  std::vector<float> logits(model.config().vocabSize);
  const double cpu = processCpuSeconds();
  const auto start = Clock::now();
  model.forward(prompt.data(), static_cast<int>(prompt.size()), logits.data());
  const double s = seconds(start);
  return {prompt.size() / s, (processCpuSeconds() - cpu) / s};
}

// One kernel set's figures of one round.
struct Figures {
  Rate prefill, decodeEmpty, decodeContext;
  double bandwidth = 0.0;  // measured just before, bytes per second
};

Figures measure(Model& model, const std::vector<int>& prompt, int steps) {
  Figures f;
  model.resetCache();
  f.decodeEmpty = decode(model, prompt.front(), steps);
  model.resetCache();
  f.prefill = prefill(model, prompt);
  f.decodeContext = decode(model, prompt.back(), steps);
  return f;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median [min-max]" of values.
std::string spread(const std::vector<double>& values, const char* format) {
  char text[96];
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  char m[24], a[24], b[24];
  std::snprintf(m, sizeof m, format, median(values));
  std::snprintf(a, sizeof a, format, *low);
  std::snprintf(b, sizeof b, format, *high);
  std::snprintf(text, sizeof text, "%s [%s-%s]", m, a, b);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  if (!parseOptions(argc, argv, options) || !penwhisk::bench::modelShape(options.shape)) {
    std::fprintf(stderr,
                 "usage: %s [--shape 1b|3b|7b] [--kernels a,b,...] [--rounds n] [--prompt n] "
                 "[--decode n]\n",
                 argv[0]);
    return 2;
  }
  const ModelShape shape = *penwhisk::bench::modelShape(options.shape);
  int count = 0;
  const kernels::KernelSet* available = kernels::availableKernelSets(count);
  if (options.kernels.empty()) {
    for (int i = count - 1; i > 0; --i) {
      options.kernels.push_back(available[i].name);
    }
    if (options.kernels.empty()) {
      options.kernels.push_back("scalar");
    }
  }
  for (const std::string& name : options.kernels) {
    if (!kernels::useKernelSet(name)) {
      std::fprintf(stderr, "kernels %s: not available on this CPU\n", name.c_str());
      return 2;
    }
  }
  std::printf("CPU: %s\n", cpuDescription().c_str());
  std::printf("threads: %d; kernel sets measured: ", ThreadPool::shared().size());
  for (const std::string& name : options.kernels) {
    std::printf("%s ", name.c_str());
  }
  std::printf("(ratios against %s)\n", options.kernels.front().c_str());
  kernelFigures(shape, options.kernels);
  poolFigures();

  char pattern[] = "/tmp/penwhisk-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = made;
  auto start = Clock::now();
  const penwhisk::bench::WrittenModel written = penwhisk::bench::writeBenchModel(dir, shape);
  std::printf(
      "wrote a %s-shaped 4-bit model (%s%s): %.1f MB in %.1f s; a decode step reads "
      "%.1f MB of weights + %.1f KB of KV cache per position\n",
      shape.description.c_str(), shape.tied ? "tied output layer" : "untied output layer",
      shape.attentionBias ? ", q/k/v biases" : "", written.fileBytes / 1e6, seconds(start),
      written.perToken.weights / 1e6, written.perToken.kvPerPosition / 1e3);

  // A second mapping of the weights, for the bandwidth figure of each round.
  const MappedFile weightFile(dir / "model.safetensors");
  auto model = loadModel(dir);
  // The mappings keep the data; nothing is left on disk even if the run is interrupted.
  std::filesystem::remove_all(dir);
  std::printf("parameters (stored elements): %lld\n",
              static_cast<long long>(countModelParameters(*model)));
  std::vector<int> prompt(options.prompt);
  for (int& t : prompt) {
    t = static_cast<int>(nextRandom() % shape.vocab);
  }
  // Warm up with one whole measurement: every weight page faulted in, every buffer at its size.
  // Peak RSS is read then, before the bandwidth passes map the weights a second time.
  measure(*model, prompt, options.decode);
  const size_t rss = peakRss();
  const size_t kvBytes = model->kvCacheBytes();

  const double emptyContext = (options.decode - 1) / 2.0;
  const double promptContext = options.prompt + emptyContext;
  std::map<std::string, std::vector<Figures>> results;
  for (int round = 0; round < options.rounds; ++round) {
    std::printf("round %d (load average %s):\n", round + 1, loadAverage().c_str());
    const size_t n = options.kernels.size();
    for (size_t i = 0; i < n; ++i) {
      const std::string& name = options.kernels[(i + round) % n];
      kernels::useKernelSet(name);
      const double bandwidth = readBandwidth(weightFile);
      Figures f = measure(*model, prompt, options.decode);
      f.bandwidth = bandwidth;
      std::printf(
          "  %-12s prefill %7.1f tok/s (%.1f cores busy); decode %6.1f tok/s at context "
          "0-%d (%.1f), %6.1f at %d-%d (%.1f); bandwidth just before %.1f GB/s\n",
          name.c_str(), f.prefill.tokensPerSecond, f.prefill.coresBusy,
          f.decodeEmpty.tokensPerSecond, options.decode - 1, f.decodeEmpty.coresBusy,
          f.decodeContext.tokensPerSecond, options.prompt, options.prompt + options.decode - 1,
          f.decodeContext.coresBusy, bandwidth / 1e9);
      results[name].push_back(f);
    }
  }

  std::printf(
      "\nsummary over %d rounds, median [min-max]; bound = bandwidth measured just before / "
      "bytes a decode step reads at that context:\n",
      options.rounds);
  const std::vector<Figures>& reference = results[options.kernels.front()];
  for (const std::string& name : options.kernels) {
    const std::vector<Figures>& runs = results[name];
    std::vector<double> pre, dec0, decN, bound0, boundN, rPre, rDec0, rDecN;
    for (size_t r = 0; r < runs.size(); ++r) {
      const Figures& f = runs[r];
      pre.push_back(f.prefill.tokensPerSecond);
      dec0.push_back(f.decodeEmpty.tokensPerSecond);
      decN.push_back(f.decodeContext.tokensPerSecond);
      bound0.push_back(100.0 * f.decodeEmpty.tokensPerSecond /
                       (f.bandwidth / written.perToken.at(emptyContext)));
      boundN.push_back(100.0 * f.decodeContext.tokensPerSecond /
                       (f.bandwidth / written.perToken.at(promptContext)));
      rPre.push_back(f.prefill.tokensPerSecond / reference[r].prefill.tokensPerSecond);
      rDec0.push_back(f.decodeEmpty.tokensPerSecond / reference[r].decodeEmpty.tokensPerSecond);
      rDecN.push_back(f.decodeContext.tokensPerSecond / reference[r].decodeContext.tokensPerSecond);
    }
    std::printf("  %s\n", name.c_str());
    std::printf("    prefill %d tokens: %s tok/s", options.prompt, spread(pre, "%.1f").c_str());
    if (name != options.kernels.front()) {
      std::printf("; ratio to %s %s", options.kernels.front().c_str(),
                  spread(rPre, "%.2f").c_str());
    }
    std::printf("\n    decode at context 0-%d: %s tok/s = %s%% of the bound", options.decode - 1,
                spread(dec0, "%.1f").c_str(), spread(bound0, "%.0f").c_str());
    if (name != options.kernels.front()) {
      std::printf("; ratio %s", spread(rDec0, "%.2f").c_str());
    }
    std::printf("\n    decode at context %d-%d: %s tok/s = %s%% of the bound", options.prompt,
                options.prompt + options.decode - 1, spread(decN, "%.1f").c_str(),
                spread(boundN, "%.0f").c_str());
    if (name != options.kernels.front()) {
      std::printf("; ratio %s", spread(rDecN, "%.2f").c_str());
    }
    std::printf("\n");
  }
  std::vector<double> bandwidths;
  for (const Figures& f : reference) {
    bandwidths.push_back(f.bandwidth / 1e9);
  }
  const double medianBandwidth = median(bandwidths) * 1e9;
  std::printf("  bandwidth %s GB/s; bound %.1f tok/s at context 0-%d, %.1f at %d-%d\n",
              spread(bandwidths, "%.1f").c_str(),
              medianBandwidth / written.perToken.at(emptyContext), options.decode - 1,
              medianBandwidth / written.perToken.at(promptContext), options.prompt,
              options.prompt + options.decode - 1);
  std::printf("peak RSS: %.1f MB; weights %.1f MB + KV cache %.1f MB = %.1f MB; ratio %.3f\n",
              rss / 1e6, written.fileBytes / 1e6, kvBytes / 1e6,
              (written.fileBytes + kvBytes) / 1e6,
              static_cast<double>(rss) / static_cast<double>(written.fileBytes + kvBytes));

  // End to end through generateTokens with the provider's settings and the first set.
  kernels::useKernelSet(options.kernels.front());
  model->resetCache();
  seedRandom(1);
  int produced = 0;
  start = Clock::now();
  generateTokens(prompt, GenerationSettings{}, *model, {}, [&](const std::vector<int>& so) {
    produced = static_cast<int>(so.size());
    return static_cast<int>(so.size()) >= options.decode ? GenerateDisposition::stop
                                                         : GenerateDisposition::more;
  });
  std::printf("generateTokens with %s (prefill %d + %d tokens, temperature 0.1): %.3f s\n",
              options.kernels.front().c_str(), options.prompt, produced, seconds(start));
  return 0;
}
