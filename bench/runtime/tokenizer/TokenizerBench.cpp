// Tokenizer speed: load, encode (cold and warm word cache), decode, streaming decode and the
// chat template, for each tokenizer folder given (default: the unpacked test tokenizers).

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/tokenizer/StreamingDecoder.h"
#include "runtime/tokenizer/Tokenizer.h"

namespace {

using penwhisk::runtime::StreamingDecoder;
using penwhisk::runtime::Tokenizer;
using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is changed, so the differences are true
// durations.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// About `bytes` of mixed prose: English words with numbers and punctuation, some accents, CJK
// and emoji, so the cache sees new words throughout.
std::string makeCorpus(std::size_t bytes) {
  const char* const words[] = {
      "the",       "quick",     "brown",   "fox",     "writing",  "assistant",
      "sentence",  "paragraph", "rewrite", "improve", "clarity",  "however,",
      "therefore", "naïve",     "café",    "façade",  "résumé",   "日本語",
      "テキスト",  "中文",      "测试",    "한국어",  "😀",        "👍🏽",
      "(see",      "below)",    "don't",   "it's",    "we'll",    "https://example.org/a?b=1",
      "x=y+z;",    "\n\n",      "\t",      "—",       "“quoted”", "3.14159",
  };
  // A fixed seed makes every run, and every tokenizer within it, see the same corpus, so numbers
  // compare across runs.
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  std::uniform_int_distribution<int> number(0, 99999);
  std::string text;
  // The check runs before each append, so the text ends a few bytes past `bytes`.
  while (text.size() < bytes) {
    text += words[pick(rng)];
    // About one word in seven is followed by a number and ". ", as in "fox 4711. ".
    text += (rng() % 7 == 0) ? " " + std::to_string(number(rng)) + ". " : " ";
  }
  return text;
}

void run(const std::string& dir, const std::string& corpus) {
  auto start = Clock::now();
  Tokenizer tokenizer = Tokenizer::fromDirectory(dir);
  const double load = secondsSince(start);

  start = Clock::now();
  // The first encode on a fresh tokenizer meets an empty word cache; the warm rounds below reuse
  // what it filled.
  const std::vector<int> ids = tokenizer.encode(corpus, false);
  const double cold = secondsSince(start);
  start = Clock::now();
  constexpr int kWarmRounds = 3;
  for (int i = 0; i < kWarmRounds; ++i)
    (void)tokenizer.encode(corpus, false);
  // The average of three rounds smooths out noise in a single pass.
  const double warm = secondsSince(start) / kWarmRounds;

  start = Clock::now();
  const std::string decoded = tokenizer.decode(ids);
  const double decode = secondsSince(start);

  start = Clock::now();
  StreamingDecoder stream(tokenizer);
  std::size_t streamed = 0;
  // Only the byte counts are summed; `flush` returns what `push` still held back at the end.
  for (const int id : ids)
    streamed += stream.push(id).size();
  streamed += stream.flush().size();
  const double streaming = secondsSince(start);

  const std::vector<std::map<std::string, std::string>> messages = {
      {{"role", "user"}, {"content", "\n\nUser: Rewrite this text.\n\nAssistant:"}}};
  constexpr int kTemplateRounds = 200;
  start = Clock::now();
  std::size_t promptTokens = 0;
  // Each round gives the same prompt, so keeping the last size is enough; 200 rounds average out a
  // step of microseconds.
  for (int i = 0; i < kTemplateRounds; ++i)
    promptTokens = tokenizer.applyChatTemplate(messages).size();
  const double chat = secondsSince(start) / kTemplateRounds;

  // Decimal megabytes, as in the corpus line printed by main.
  const double mb = static_cast<double>(corpus.size()) / 1e6;
  std::printf("%s\n", dir.c_str());
  std::printf("  load                 %8.1f ms\n", load * 1e3);
  std::printf("  encode, cold cache   %8.2f MB/s  %10.0f tokens/s  (%zu tokens)\n", mb / cold,
              static_cast<double>(ids.size()) / cold, ids.size());
  std::printf("  encode, warm cache   %8.2f MB/s  %10.0f tokens/s\n", mb / warm,
              static_cast<double>(ids.size()) / warm);
  std::printf("  decode               %8.2f MB/s  round trip %s\n", mb / decode,
              decoded == corpus ? "exact" : "DIFFERS");
  std::printf("  streaming decode     %8.0f tokens/s  (%zu bytes)\n",
              static_cast<double>(ids.size()) / streaming, streamed);
  std::printf("  chat template+encode %8.1f us  (%zu prompt tokens)\n", chat * 1e6, promptTokens);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i)
    dirs.emplace_back(argv[i]);
  if (dirs.empty()) {
    // With no arguments, the two test tokenizers under the folder that the
    // `PENWHISK_TOKENIZER_DATA` macro names.
    dirs = {std::string(PENWHISK_TOKENIZER_DATA) + "/llama3",
            std::string(PENWHISK_TOKENIZER_DATA) + "/qwen2"};
  }
  // A single 4,000,000-byte corpus is shared by all folders, so their rates compare.
  const std::string corpus = makeCorpus(4 * 1000 * 1000);
  std::printf("corpus: %.1f MB of mixed prose\n", static_cast<double>(corpus.size()) / 1e6);
  // An exception from any folder, such as one that cannot be loaded, ends the run with status 1
  // and skips the folders after it.
  try {
    for (const std::string& dir : dirs)
      run(dir, corpus);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tokenizer bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
