// Speed of the local runtime on random 4-bit models of the three local models' shapes: prefill
// and decode tokens per second for each kernel set, decode from an empty context and at the
// prompt's context, against the memory-bandwidth bound of the bytes a decode step reads, and
// peak RSS. The model is written to a folder and loaded from it by loadModel, as the local
// provider loads a downloaded one. The kernel sets run one after the other in every round (the
// order turning from round to round), so their ratios come from one run on a machine whose load
// may change meanwhile; each set's decode is given with how far its rounds lie from the median,
// and the weights' bandwidth is read just before and just after each set, beside a probe that
// uses the cores alone: when the machine's memory is shared with others, the bandwidth probe
// moves while the compute probe stays, and decode follows the bandwidth.
// Each round also times the first token of the default "Friendly" action around a 300-word text
// (the prompt as the local provider sends it, in the chat template of the shape's family), and
// how soon a cancel in the middle of its prefill returns. The single-thread kernel figures come
// with the core's peak for the set's dot-product instruction.
// Prints figures only; nothing is asserted.
//
//   penwhisk_bench_runtime_model [--shape 1b|3b|7b] [--kernels a,b,...] [--rounds n]
//                                [--prompt n] [--decode n]
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "BenchModel.h"
#include "PeakProbe.h"
#include "runtime/model/Generate.h"
#include "runtime/model/Half.h"
#include "runtime/model/Kernels.h"
#include "runtime/model/Model.h"
#include "runtime/model/Safetensors.h"
#include "runtime/model/ThreadPool.h"
#include "runtime/tokenizer/Tokenizer.h"
#include "settings/DefaultPrompts.h"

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

// Reads the model's weights with every core, best of two passes after one that brings every
// page in: the bandwidth decode can hope for, measured on the very pages it streams.
double readBandwidth(const Model& model) {
  double best = 0.0;
  for (int pass = 0; pass < 3; ++pass) {
    std::atomic<uint64_t> sink{0};
    size_t bytes = 0;
    const auto start = Clock::now();
    for (const std::span<const std::byte> range : model.weights().memory()) {
      const auto* words = reinterpret_cast<const uint64_t*>(range.data());
      const int64_t count = static_cast<int64_t>(range.size() / 8);
      bytes += range.size();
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
    }
    const double s = seconds(start);
    if (pass > 0) {
      best = std::max(best, static_cast<double>(bytes) / s);
    }
  }
  return best;
}

// A fixed chain of multiply-adds in registers on every thread of the pool, touching no memory:
// billions of them per second. It moves when other programs take our cores, not when the
// machine's memory bandwidth does.
double computeRate() {
  ThreadPool& pool = ThreadPool::shared();
  constexpr int64_t kSteps = 20'000'000;
  std::atomic<int64_t> sink{0};
  const auto start = Clock::now();
  pool.parallelFor(pool.size(), 1, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      double a = 1.0, b = 1.0;
      for (int64_t i = 0; i < kSteps; ++i) {
        a = a * 1.0000001 + 1e-9;
        b = b * 0.9999999 + 1e-9;
      }
      sink += static_cast<int64_t>(a + b);
    }
  });
  return 2.0 * kSteps * pool.size() / seconds(start) / 1e9;
}

// Reads the model's weights on this thread alone, timed in its own CPU time (best of two passes
// after one that brings every page in): how fast one core streams these pages, a figure that
// other programs on the machine disturb far less than the all-core one.
double readRateOneThread(const Model& model) {
  double best = 0.0;
  uint64_t sink = 0;
  for (int pass = 0; pass < 3; ++pass) {
    size_t bytes = 0;
    const double start = threadCpuSeconds();
    for (const std::span<const std::byte> range : model.weights().memory()) {
      const auto* words = reinterpret_cast<const uint64_t*>(range.data());
      const size_t count = range.size() / 8;
      uint64_t a = 0, b = 0, c = 0, d = 0;
      for (size_t i = 0; i + 4 <= count; i += 4) {
        a ^= words[i];
        b ^= words[i + 1];
        c ^= words[i + 2];
        d ^= words[i + 3];
      }
      sink ^= a ^ b ^ c ^ d;
      bytes += range.size();
    }
    const double s = threadCpuSeconds() - start;
    if (pass > 0) {
      best = std::max(best, static_cast<double>(bytes) / s);
    }
  }
  asm volatile("" : : "r"(sink));  // the reads are kept
  return best;
}

// Resident bytes of the weights as /proc/self/smaps counts them: all, in anonymous huge pages,
// and in huge pages of a mapped file.
struct Residence {
  size_t rss = 0, anonHuge = 0, fileHuge = 0;
};

Residence weightResidence(const Model& model) {
  Residence r;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inWeights = false;
  const auto ranges = model.weights().memory();
  while (std::getline(smaps, line)) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
      inWeights = false;
      for (const auto& range : ranges) {
        const auto begin = reinterpret_cast<uintptr_t>(range.data());
        if (from < begin + range.size() && to > begin) {
          inWeights = true;
        }
      }
      continue;
    }
    if (!inWeights) {
      continue;
    }
    size_t kb = 0;
    if (std::sscanf(line.c_str(), "Rss: %zu kB", &kb) == 1) {
      r.rss += kb * 1024;
    } else if (std::sscanf(line.c_str(), "AnonHugePages: %zu kB", &kb) == 1) {
      r.anonHuge += kb * 1024;
    } else if (std::sscanf(line.c_str(), "FilePmdMapped: %zu kB", &kb) == 1) {
      r.fileHuge += kb * 1024;
    }
  }
  return r;
}

// Page faults the process took so far: minor (a page already in memory mapped again) and major.
struct Faults {
  long minor = 0, major = 0;
};
Faults faults() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return {usage.ru_minflt, usage.ru_majflt};
}

// One set's single-thread prefill kernel: multiply-adds per second and the core's peak.
struct KernelRate {
  double macsPerSecond = 0.0;
  std::optional<double> peak;
};

// Single-thread speed of the matrix kernels on the gate projection's shape, timed in the
// thread's own CPU time so that other programs on the machine count less.
std::map<std::string, KernelRate> kernelFigures(const ModelShape& shape,
                                                const std::vector<std::string>& sets) {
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
      "weights); %d tokens over %d rows (GMAC/s), against the core's peak for the set's "
      "dot-product instruction\n",
      rows, cols, tokens, part);
  std::map<std::string, KernelRate> rates;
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
    KernelRate& rate = rates[name];
    rate.macsPerSecond = 1.0 * tokens * part * cols / sMany;
    rate.peak = penwhisk::bench::int8PeakMacsPerSecond(name);
    std::printf("  %-12s %6.1f GB/s   %6.1f GMAC/s", name.c_str(),
                packed.size() * 1.0625 / s1 / 1e9, rate.macsPerSecond / 1e9);
    if (rate.peak) {
      std::printf(" = %.0f %% of the peak %.1f GMAC/s", 100.0 * rate.macsPerSecond / *rate.peak,
                  *rate.peak / 1e9);
    }
    std::printf("\n");
  }
  return rates;
}

// A 300-word text to rewrite: a work update of the kind people select and send.
constexpr const char* kSelection =
    "Our team spent the last quarter rebuilding the way customers receive their monthly "
    "statements. The old process relied on a batch job that ran overnight, collected every "
    "transaction from three separate databases, and produced a large file that a second system "
    "turned into printed letters and emails. When any step failed, nobody noticed until customers"
    " called to ask where their statement was. The new design replaces the nightly batch with a "
    "service that assembles each statement as soon as the billing period closes. It reads from a "
    "single reporting store, checks that every total matches the ledger, and sends the finished "
    "document through the channel each customer prefers. Failures now raise an alert within "
    "minutes, and the support team can see the status of any statement from their dashboard. "
    "During the pilot we moved about twelve percent of accounts to the new service. Complaints "
    "about late statements from those accounts dropped to zero, and the time our staff spent "
    "answering related calls fell by more than half. We also found two rounding errors in the old"
    " totals, which we have corrected for every account, including those still on the old "
    "process. There are still open questions. The reporting store needs more capacity before we "
    "can move the largest business accounts, and the legal team wants to review the wording of "
    "the electronic delivery notice. We expect both to be settled by the end of next month. After"
    " that, we plan to move the remaining accounts in four waves, each two weeks apart, watching "
    "error rates and support volume between them. If everything goes as planned, the old batch "
    "job will be switched off before the holiday season, when statement volume is at its highest "
    "and delays hurt the most. Please send any questions or concerns to the project channel "
    "before Friday.";

// The tokens the local provider sends for the "Friendly" action around kSelection, with the
// shipped tokenizer of the shape's family; nothing when the tokenizer files are not there.
std::optional<std::vector<int>> friendlyPrompt(const ModelShape& shape) {
  const std::filesystem::path dir = std::filesystem::path(PENWHISK_BENCH_TOKENIZERS) /
                                    (shape.modelType == "qwen2" ? "qwen2" : "llama3");
  std::error_code error;
  if (!std::filesystem::exists(dir / "tokenizer.json", error)) {
    return std::nullopt;
  }
  std::string prompt(penwhisk::prompts::kFriendlyPrompt);
  const std::string slot = "{{text_selected}}";
  prompt.replace(prompt.find(slot), slot.size(), kSelection);
  // The provider's message: the empty system prompt, then the user's turn.
  const std::string message = "\n\nUser: " + prompt + "\n\nAssistant:";
  return Tokenizer::fromDirectory(dir).applyChatTemplate(
      {{{"role", "user"}, {"content", message}}});
}

// Seconds from the call until the first generated token, with the provider's settings.
double timeToFirstToken(Model& model, const std::vector<int>& prompt) {
  const auto start = Clock::now();
  double first = 0.0;
  generateTokens(prompt, GenerationSettings{}, model, {}, [&](const std::vector<int>&) {
    first = seconds(start);
    return GenerateDisposition::stop;
  });
  return first > 0.0 ? first : seconds(start);  // an end token came first
}

// Runs the same generation, requests a stop `after` seconds into it and returns how long the
// call took to return after the request; negative when a token came first (the stop was late).
// The generation runs on this thread, as the others do, and a thread of its own only waits and
// asks for the stop: a generation on a new thread would count its buffers in the peak RSS.
double cancelLatency(Model& model, const std::vector<int>& prompt, double after) {
  std::stop_source source;
  Clock::time_point requested;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    requested = Clock::now();
    source.request_stop();
  });
  bool generated = false;
  generateTokens(
      prompt, GenerationSettings{}, model, {},
      [&](const std::vector<int>&) {
        generated = true;
        return GenerateDisposition::stop;
      },
      source.get_token());
  const auto returned = Clock::now();
  stopper.join();
  return generated ? -1.0 : std::chrono::duration<double>(returned - requested).count();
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
  double slowStep = 0.0;   // decode: the 90th percentile of one step's time over the median's
  long minorFaults = 0;
};

// Greedy decode of `steps` tokens after `token`, one forward step each.
Rate decode(Model& model, int token, int steps) {
  GenerationSettings greedy;
  greedy.temperature = 0.0f;
  std::vector<float> logits(model.config().vocabSize);
  std::vector<int> history;
  std::vector<double> stepTimes;
  const double cpu = processCpuSeconds();
  const long minor = faults().minor;
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    const auto stepStart = Clock::now();
    model.forward(&token, 1, logits.data());
    token = sampleToken(logits, greedy, history);
    history.push_back(token);
    stepTimes.push_back(seconds(stepStart));
  }
  const double s = seconds(start);
  std::sort(stepTimes.begin(), stepTimes.end());
  const double slow = stepTimes[stepTimes.size() * 9 / 10] / stepTimes[stepTimes.size() / 2];
  return {steps / s, (processCpuSeconds() - cpu) / s, slow, faults().minor - minor};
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
  double firstToken = 0.0;      // seconds to the first token of the "Friendly" prompt
  double cancel = 0.0;          // seconds from a stop in its prefill to the return
  double bandwidth = 0.0;       // measured just before, bytes per second
  double bandwidthAfter = 0.0;  // and just after
  double compute = 0.0;         // computeRate() just before
  double computeAfter = 0.0;    // and just after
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

// The largest distance of a value from the median, in percent of the median.
double deviation(const std::vector<double>& values) {
  const double m = median(values);
  double largest = 0.0;
  for (const double v : values) {
    largest = std::max(largest, std::abs(v - m) / m * 100.0);
  }
  return largest;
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
  const std::map<std::string, KernelRate> kernelRates = kernelFigures(shape, options.kernels);
  poolFigures();

  // Tokenized before the model is loaded, and the memory the tokenizer held given back to the
  // system, so that it is not counted in the peak beside the weights.
  const std::optional<std::vector<int>> friendly = friendlyPrompt(shape);
  if (friendly) {
    std::printf("the \"Friendly\" prompt around a 300-word text: %zu tokens\n", friendly->size());
  } else {
    std::printf("no tokenizer files at %s: no first-token figures\n", PENWHISK_BENCH_TOKENIZERS);
  }
  ::malloc_trim(0);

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

  // Loaded as the local provider loads a downloaded model: from the folder, by loadModel.
  const Faults beforeLoad = faults();
  start = Clock::now();
  auto model = loadModel(dir);
  const double loadSeconds = seconds(start);
  const Faults loadFaults{faults().minor - beforeLoad.minor, faults().major - beforeLoad.major};
  const size_t loadPeakRss = peakRss();
  // The weights are in the process's memory now: nothing is left on disk even if the run is
  // interrupted.
  std::filesystem::remove_all(dir);
  const Residence loaded = weightResidence(*model);
  std::printf(
      "loaded in %.1f s (%ld minor, %ld major page faults); peak RSS then %.1f MB; weights "
      "resident %.1f MB, %.1f MB of it in anonymous huge pages, %.1f MB in file huge pages\n",
      loadSeconds, loadFaults.minor, loadFaults.major, loadPeakRss / 1e6, loaded.rss / 1e6,
      loaded.anonHuge / 1e6, loaded.fileHuge / 1e6);
  const Faults beforeRead = faults();
  const double oneThread = readRateOneThread(*model);
  std::printf("one thread reads the weights at %.1f GB/s of its CPU time (%ld minor faults)\n",
              oneThread / 1e9, faults().minor - beforeRead.minor);
  std::printf("parameters (stored elements): %lld\n",
              static_cast<long long>(countModelParameters(*model)));
  std::vector<int> prompt(options.prompt);
  for (int& t : prompt) {
    t = static_cast<int>(nextRandom() % shape.vocab);
  }
  // Warm up with one whole measurement: every buffer at its size.
  measure(*model, prompt, options.decode);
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
      const double compute = computeRate();
      const double bandwidth = readBandwidth(*model);
      Figures f = measure(*model, prompt, options.decode);
      f.bandwidth = bandwidth;
      f.compute = compute;
      f.bandwidthAfter = readBandwidth(*model);
      f.computeAfter = computeRate();
      if (friendly) {
        // The stop lands early, midway or late in the prefill, turning from round to round.
        const double fractions[] = {0.5, 0.2, 0.8};
        f.firstToken = timeToFirstToken(*model, *friendly);
        f.cancel = cancelLatency(*model, *friendly, f.firstToken * fractions[round % 3]);
      }
      std::printf(
          "  %-12s prefill %7.1f tok/s (%.1f cores busy); decode %6.1f tok/s at context "
          "0-%d (%.1f; slow steps x%.2f; %ld minor faults), %6.1f at %d-%d (%.1f; x%.2f; %ld); "
          "bandwidth before %.1f, after %.1f GB/s; compute before %.2f, after %.2f G/s\n",
          name.c_str(), f.prefill.tokensPerSecond, f.prefill.coresBusy,
          f.decodeEmpty.tokensPerSecond, options.decode - 1, f.decodeEmpty.coresBusy,
          f.decodeEmpty.slowStep, f.decodeEmpty.minorFaults, f.decodeContext.tokensPerSecond,
          options.prompt, options.prompt + options.decode - 1, f.decodeContext.coresBusy,
          f.decodeContext.slowStep, f.decodeContext.minorFaults, bandwidth / 1e9,
          f.bandwidthAfter / 1e9, f.compute, f.computeAfter);
      if (friendly) {
        std::printf(
            "  %-12s first token of \"Friendly\" %.3f s; a cancel in its prefill returned "
            "in %.1f ms\n",
            name.c_str(), f.firstToken, f.cancel * 1e3);
      }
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
    const KernelRate& rate = kernelRates.at(name);
    std::printf("    single-thread %d-token kernel %.1f GMAC/s of CPU time", 64,
                rate.macsPerSecond / 1e9);
    if (rate.peak) {
      std::printf(" = %.0f %% of the core's peak %.1f GMAC/s",
                  100.0 * rate.macsPerSecond / *rate.peak, *rate.peak / 1e9);
    }
    std::printf("\n");
    if (friendly) {
      std::vector<double> first, cancels;
      for (const Figures& f : runs) {
        first.push_back(f.firstToken);
        cancels.push_back(f.cancel * 1e3);
      }
      std::printf(
          "    first token of \"Friendly\" around 300 words (%zu tokens): %s s (%.1f tok/s); a "
          "cancel in its prefill returned in %s ms%s\n",
          friendly->size(), spread(first, "%.3f").c_str(), friendly->size() / median(first),
          spread(cancels, "%.1f").c_str(),
          *std::min_element(cancels.begin(), cancels.end()) < 0.0
              ? " (negative: a token came before the stop)"
              : "");
    }
    std::printf("    prefill %d tokens: %s tok/s", options.prompt, spread(pre, "%.1f").c_str());
    if (name != options.kernels.front()) {
      std::printf("; ratio to %s %s", options.kernels.front().c_str(),
                  spread(rPre, "%.2f").c_str());
    }
    std::printf(
        "\n    decode at context 0-%d: %s tok/s (within %.0f %% of the median) = %s%% of the bound",
        options.decode - 1, spread(dec0, "%.1f").c_str(), deviation(dec0),
        spread(bound0, "%.0f").c_str());
    if (name != options.kernels.front()) {
      std::printf("; ratio %s", spread(rDec0, "%.2f").c_str());
    }
    std::printf(
        "\n    decode at context %d-%d: %s tok/s (within %.0f %% of the median) = %s%% of the "
        "bound",
        options.prompt, options.prompt + options.decode - 1, spread(decN, "%.1f").c_str(),
        deviation(decN), spread(boundN, "%.0f").c_str());
    if (name != options.kernels.front()) {
      std::printf("; ratio %s", spread(rDecN, "%.2f").c_str());
    }
    std::printf("\n");
  }
  std::vector<double> bandwidths, afterOverBefore, computes, computeAfterOverBefore;
  for (const auto& [name, runs] : results) {
    for (const Figures& f : runs) {
      bandwidths.push_back(f.bandwidth / 1e9);
      afterOverBefore.push_back(f.bandwidthAfter / f.bandwidth);
      computes.push_back(f.compute);
      computeAfterOverBefore.push_back(f.computeAfter / f.compute);
    }
  }
  const double medianBandwidth = median(bandwidths) * 1e9;
  std::printf(
      "  bandwidth before each set %s GB/s, after it / before %s; bound %.1f tok/s at context "
      "0-%d, %.1f at %d-%d\n",
      spread(bandwidths, "%.1f").c_str(), spread(afterOverBefore, "%.2f").c_str(),
      medianBandwidth / written.perToken.at(emptyContext), options.decode - 1,
      medianBandwidth / written.perToken.at(promptContext), options.prompt,
      options.prompt + options.decode - 1);
  std::printf(
      "  compute before each set %s G/s (within %.0f %% of the median), after it / before %s; "
      "bandwidth within %.0f %% of its median\n",
      spread(computes, "%.2f").c_str(), deviation(computes),
      spread(computeAfterOverBefore, "%.2f").c_str(), deviation(bandwidths));
  const Residence after = weightResidence(*model);
  std::printf(
      "weights resident %.1f MB, %.1f MB of it in anonymous huge pages; one thread reads them at "
      "%.1f GB/s of its CPU time\n",
      after.rss / 1e6, after.anonHuge / 1e6, readRateOneThread(*model) / 1e9);
  const size_t rss = peakRss();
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
