// Throughput of the response readers on large recorded-style bodies, fed in 16 KiB pieces as
// the network delivers them.
#include <benchmark/benchmark.h>

#include "BodyFixtures.h"
#include "llm/ClaudeProvider.h"
#include "llm/GeminiProvider.h"
#include "llm/JsonArrayScanner.h"
#include "llm/OpenAIProvider.h"
#include "llm/SseFraming.h"

namespace penwhisk {
namespace {

// With 16 MiB bodies in 16 KiB pieces, each iteration makes about 1024 feed calls.
constexpr std::size_t kBodyBytes = 16 << 20;
constexpr std::size_t kPieceBytes = 16 << 10;

// Cuts the body into consecutive pieces; substr clamps the last one when the size is not a
// multiple of kPieceBytes. A cut can fall inside a block or object, so a framer or scanner has to
// carry partial input from one feed to the next.
template <typename OnPiece>
void inPieces(const std::string& body, OnPiece&& onPiece) {
  for (std::size_t at = 0; at < body.size(); at += kPieceBytes) {
    onPiece(std::string_view(body).substr(at, kPieceBytes));
  }
}

// Taking the parser as a template argument makes the call direct, and one body serves both SSE
// formats. The callback returns false once a block parses as Kind::end. `pieces` counts blocks
// over all iterations; kIsRate divides that count by the elapsed time, giving blocks per second.
template <BlockResult (*Parse)(std::string_view)>
void sseFramingAndParsing(benchmark::State& state, const std::string& body) {
  std::size_t pieces = 0;
  for (auto _ : state) {
    // A new framer each iteration, so no buffered partial block carries over between iterations.
    SseBlockFramer framer;
    inPieces(body, [&](std::string_view bytes) {
      framer.feed(bytes, [&](std::string_view block) {
        BlockResult result = Parse(block);
        benchmark::DoNotOptimize(result);
        ++pieces;
        return result.kind != BlockResult::Kind::end;
      });
    });
  }
  // Bytes over all iterations, which the library reports as throughput per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kIsRate);
}

// Framing alone, with a callback that only counts blocks; a baseline for how much of the combined
// figure is parsing.
void BM_SseFramingOnly(benchmark::State& state) {
  const std::string body = bench::openAIBody(kBodyBytes);
  for (auto _ : state) {
    SseBlockFramer framer;
    std::size_t blocks = 0;
    inPieces(body, [&](std::string_view bytes) {
      framer.feed(bytes, [&](std::string_view) {
        ++blocks;
        return true;
      });
    });
    // Keeps the count observable so the framing loop cannot be dropped by the optimizer.
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_SseOpenAIFramingAndParsing(benchmark::State& state) {
  sseFramingAndParsing<&OpenAIProvider::parseStreamChunk>(state, bench::openAIBody(kBodyBytes));
}

void BM_SseClaudeFramingAndParsing(benchmark::State& state) {
  sseFramingAndParsing<&ClaudeProvider::parseStreamChunk>(state, bench::claudeBody(kBodyBytes));
}

// Array scanning alone, the Gemini counterpart of the SSE framing-only baseline.
void BM_GeminiScannerOnly(benchmark::State& state) {
  const std::string body = bench::geminiBody(kBodyBytes);
  for (auto _ : state) {
    JsonArrayScanner scanner;
    std::size_t objects = 0;
    inPieces(body, [&](std::string_view bytes) {
      scanner.feed(bytes, [&](std::string_view) {
        ++objects;
        return true;
      });
    });
    benchmark::DoNotOptimize(objects);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// Scanning plus decoding each object, to compare with the scanner-only figure.
void BM_GeminiScannerAndDecoding(benchmark::State& state) {
  const std::string body = bench::geminiBody(kBodyBytes);
  for (auto _ : state) {
    JsonArrayScanner scanner;
    inPieces(body, [&](std::string_view bytes) {
      scanner.feed(bytes, [&](std::string_view object) {
        auto result = GeminiProvider::parseObject(object);
        benchmark::DoNotOptimize(result);
        return true;
      });
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// Each run handles 16 MiB, so results are reported in milliseconds rather than nanoseconds.
BENCHMARK(BM_SseFramingOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SseOpenAIFramingAndParsing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SseClaudeFramingAndParsing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeminiScannerOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeminiScannerAndDecoding)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace penwhisk

BENCHMARK_MAIN();
