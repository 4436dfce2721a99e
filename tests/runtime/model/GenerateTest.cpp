// Sampling and the generation loop on a tiny generated model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <stop_token>
#include <string>
#include <thread>

#include "TinyModel.h"
#include "runtime/model/Generate.h"
#include "runtime/model/Kernels.h"
#include "runtime/model/Model.h"

namespace penwhisk::runtime {
namespace {

using testing::TempDir;
using testing::TinySpec;

// Writes a tiny model with the default TinySpec into a temporary directory and loads it fresh for
// each test.
class ModelGeneration : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeTinyModel(m_dir.path(), m_spec);
    m_model = loadModel(m_dir.path());
  }

  // Generates from the fixed prompt until the callback has seen limit tokens, or an end token from
  // eos or the model's own list comes up first.
  std::vector<int> run(const GenerationSettings& settings, int limit,
                       const std::set<int>& eos = {}) {
    return generateTokens(m_prompt, settings, *m_model, eos, [&](const std::vector<int>& so) {
      return static_cast<int>(so.size()) >= limit ? GenerateDisposition::stop
                                                  : GenerateDisposition::more;
    });
  }

  TempDir m_dir;
  TinySpec m_spec;
  std::unique_ptr<Model> m_model;
  std::vector<int> m_prompt = {5, 9, 2, 77, 31};
};

TEST_F(ModelGeneration, SameSeedGivesSameTokensDifferentSeedDiffers) {
  GenerationSettings settings;
  settings.temperature = 1.5f;  // spread the draws so seeds matter
  seedRandom(42);
  const auto first = run(settings, 12);
  seedRandom(42);
  const auto second = run(settings, 12);
  seedRandom(43);
  const auto third = run(settings, 12);
  EXPECT_EQ(first.size(), 12u);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, third);
}

TEST_F(ModelGeneration, CallbackSeesEveryTokenSoFarAndCanStop) {
  GenerationSettings settings;
  settings.temperature = 0.0f;
  std::vector<size_t> sizes;
  std::vector<int> lastSeen;
  const auto tokens =
      generateTokens(m_prompt, settings, *m_model, {}, [&](const std::vector<int>& so) {
        sizes.push_back(so.size());
        lastSeen = so;
        return so.size() == 4 ? GenerateDisposition::stop : GenerateDisposition::more;
      });
  // The callback runs once per generated token with the whole output so far, and the token that
  // made it return stop is still part of the result.
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 2, 3, 4}));
  EXPECT_EQ(tokens, lastSeen);
}

TEST_F(ModelGeneration, StopsAtEndOfSequenceWithoutPassingItOn) {
  GenerationSettings settings;
  settings.temperature = 0.0f;
  const auto free = run(settings, 8);
  ASSERT_EQ(free.size(), 8u);
  // The first token that did not occur earlier becomes the end token.
  size_t stopAt = 1;
  // Finds the first index whose token does not occur before it. For {4, 4, 9, ...}: at 1, 4 is
  // already in {4}, so go on; at 2, 9 is not in {4, 4}, so stopAt is 2. A token seen earlier would
  // end greedy generation sooner than stopAt.
  while (stopAt < free.size() &&
         std::find(free.begin(), free.begin() + stopAt, free[stopAt]) != free.begin() + stopAt) {
    ++stopAt;
  }
  ASSERT_LT(stopAt, free.size()) << "greedy output repeats one token";
  const std::vector<int> before(free.begin(), free.begin() + stopAt);
  // Greedy decoding repeats the same output, and the end token itself is left out of the result.
  EXPECT_EQ(run(settings, 8, {free[stopAt]}), before);

  // The same through config.json's eos_token_id.
  TempDir dir;
  TinySpec shape = m_spec;
  // An array of ids is accepted; the model's list is used even though the eos argument is empty
  // and the callback never stops.
  shape.eosTokenId = nlohmann::json::array({free[stopAt], 100});
  testing::writeTinyModel(dir.path(), shape);
  auto model = loadModel(dir.path());
  EXPECT_EQ(model->eosTokenIds(), (std::set<int>{free[stopAt], 100}));
  const auto tokens = generateTokens(m_prompt, settings, *model, {},
                                     [](const auto&) { return GenerateDisposition::more; });
  EXPECT_EQ(tokens, before);
}

TEST_F(ModelGeneration, PrefillInStepsMatchesOneStep) {
  std::vector<float> wholeLogits(m_spec.vocab), stepLogits(m_spec.vocab);
  m_model->resetCache();
  m_model->forward(m_prompt.data(), 5, wholeLogits.data());
  m_model->resetCache();
  // nullptr asks for no logits on the intermediate steps; the cache still grows, 2 + 2 + 1 = 5
  // positions.
  m_model->forward(m_prompt.data(), 2, nullptr);
  m_model->forward(m_prompt.data() + 2, 2, nullptr);
  m_model->forward(m_prompt.data() + 4, 1, stepLogits.data());
  // Steps of different sizes take different kernels (and summation orders); with int8
  // activations a last-bit difference can flip a rounding and grow through the random layers,
  // so the SIMD kernels get the same allowance as against the numpy reference.
  const bool scalar = std::string(kernels::kernelSet().name) == "scalar";
  const float largest =
      std::fabs(*std::max_element(wholeLogits.begin(), wholeLogits.end(),
                                  [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
  // The allowance scales with the largest absolute logit of the one-step pass.
  const float tolerance = (scalar ? 1e-4f : 0.1f) * largest;
  for (int i = 0; i < m_spec.vocab; ++i) {
    EXPECT_NEAR(wholeLogits[i], stepLogits[i], tolerance) << i;
  }
  EXPECT_EQ(m_model->cacheLength(), 5);
}

TEST(ModelCancel, AStopEndsALongPrefillAndTheModelServesTheNextRun) {
  TinySpec spec;
  spec.hidden = 256;
  spec.intermediate = 512;
  spec.layers = 4;
  TempDir dir;
  testing::writeTinyModel(dir.path(), spec);
  auto model = loadModel(dir.path());
  GenerationSettings greedy;
  greedy.temperature = 0.0f;
  const auto more = [](const std::vector<int>&) { return GenerateDisposition::more; };
  const auto three = [](const std::vector<int>& so) {
    return so.size() >= 3 ? GenerateDisposition::stop : GenerateDisposition::more;
  };
  const std::vector<int> shortPrompt = {5, 9, 2, 77, 31};
  const std::vector<int> before = generateTokens(shortPrompt, greedy, *model, {}, three);
  ASSERT_EQ(before.size(), 3u);

  // One prefill step over thousands of positions: its attention alone takes a good part of a
  // second, and only a stop inside the step can end it early.
  std::vector<int> longPrompt(4096);
  for (size_t i = 0; i < longPrompt.size(); ++i) {
    longPrompt[i] = static_cast<int>(i * 7 % spec.vocab);
  }
  GenerationSettings oneStep = greedy;
  // A step size equal to the prompt length makes the whole prompt a single prefill step, so only a
  // stop checked inside the step can end it early.
  oneStep.prefillStepSize = static_cast<int>(longPrompt.size());

  std::stop_source early;
  early.request_stop();
  // A stop requested before the call yields an empty result at once.
  EXPECT_TRUE(generateTokens(longPrompt, oneStep, *model, {}, more, early.get_token()).empty());

  std::stop_source source;
  std::atomic<bool> started{false};
  std::atomic<int> callbacks{0};
  // The -1 sentinel shows that the call really returned an empty vector, rather than never
  // assigning it.
  std::vector<int> cancelled = {-1};
  std::chrono::steady_clock::time_point ended;
  std::thread run([&] {
    started = true;
    cancelled = generateTokens(
        longPrompt, oneStep, *model, {},
        [&](const std::vector<int>&) {
          ++callbacks;
          return GenerateDisposition::more;
        },
        source.get_token());
    ended = std::chrono::steady_clock::now();
  });
  while (!started) {
    std::this_thread::yield();
  }
  // Into the prefill: a prefill that had ended would show in the callback and the cache.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto requested = std::chrono::steady_clock::now();
  source.request_stop();
  run.join();
  EXPECT_TRUE(cancelled.empty());
  // No callback and an empty cache mean that the stop ended the prefill before any token was
  // generated.
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(model->cacheLength(), 0) << "the prefill ran to its end";
  // Generous: the point is that the call returns instead of finishing the prompt; the
  // benchmark measures how soon.
  EXPECT_LT(ended - requested, std::chrono::seconds(5));
  // A cancelled run leaves nothing behind: the short prompt gives the same three tokens as before.
  EXPECT_EQ(generateTokens(shortPrompt, greedy, *model, {}, three), before);
}

TEST_F(ModelGeneration, RefusesEmptyOrOutOfVocabularyPrompts) {
  const auto more = [](const auto&) { return GenerateDisposition::more; };
  // An empty prompt, a token equal to the vocabulary size (one past the last valid id) and a
  // negative token are all refused.
  EXPECT_THROW(generateTokens({}, {}, *m_model, {}, more), std::invalid_argument);
  EXPECT_THROW(generateTokens({1, m_spec.vocab}, {}, *m_model, {}, more), std::invalid_argument);
  EXPECT_THROW(generateTokens({-1}, {}, *m_model, {}, more), std::invalid_argument);
}

TEST_F(ModelGeneration, CacheLimitReleasesScratchWithoutChangingResults) {
  std::vector<float> before(m_spec.vocab), after(m_spec.vocab);
  m_model->resetCache();
  m_model->forward(m_prompt.data(), 5, before.data());
  // A limit of zero releases scratch memory between passes. SIZE_MAX is restored before the check
  // so a failure does not leak the limit into later tests, and the vectors must be bitwise equal.
  setCacheLimit(0);
  m_model->resetCache();
  m_model->forward(m_prompt.data(), 5, after.data());
  setCacheLimit(SIZE_MAX);
  EXPECT_EQ(before, after);
}

TEST_F(ModelGeneration, ParameterCountIsStoredElements) {
  const int64_t h = m_spec.hidden, v = m_spec.vocab, i = m_spec.intermediate, g = m_spec.groupSize;
  const int64_t kv = m_spec.kvHeads * (h / m_spec.heads);
  // A quantized in-by-out matrix counts one stored element per 8 weights plus a scale and a bias
  // per group of g, e.g. 64 by 64 with g = 32 gives 512 + 256 = 768.
  auto quantized = [&](int64_t in, int64_t out) { return out * in / 8 + 2 * out * in / g; };
  // Each layer counts q, k, v and o, the gate, up and down projections, and two norm vectors of h;
  // the total adds one vocabulary matrix and a final norm.
  const int64_t perLayer = quantized(h, h) + 2 * quantized(h, kv) + quantized(h, h) +
                           2 * quantized(h, i) + quantized(i, h) + 2 * h;
  EXPECT_EQ(countModelParameters(*m_model), quantized(h, v) + m_spec.layers * perLayer + h);
}

TEST(ModelSampling, TemperatureZeroIsArgmaxAndDrawsFollowTheSoftmax) {
  GenerationSettings greedy;
  greedy.temperature = 0.0f;
  std::vector<float> logits = {0.1f, 2.0f, 1.9f};
  // 2.0 beats 1.9, so index 1 is chosen.
  EXPECT_EQ(sampleToken(logits, greedy, {}), 1);

  GenerationSettings plain;
  plain.temperature = 1.0f;
  seedRandom(7);
  int ones = 0;
  const int draws = 4000;
  for (int n = 0; n < draws; ++n) {
    // Softmax of {0, ln 3} is {1/4, 3/4}, so about 75% of the draws pick 1. The vector is rebuilt
    // on each draw because sampleToken takes it by non-const reference.
    std::vector<float> l = {0.0f, std::log(3.0f)};
    ones += sampleToken(l, plain, {}) == 1;
  }
  EXPECT_NEAR(ones / double(draws), 0.75, 0.03);

  // A low temperature sharpens: 0.1 makes a gap of 1 a ratio of e^10.
  GenerationSettings cold;
  int top = 0;
  for (int n = 0; n < 1000; ++n) {
    std::vector<float> l = {1.0f, 0.0f};
    top += sampleToken(l, cold, {}) == 0;
  }
  // e^10 is about 22026, so token 1 is drawn about once in 22027 draws; 995 of 1000 leaves room
  // for chance.
  EXPECT_GE(top, 995);
}

TEST(ModelSampling, DrawsReachTokensInEveryPartOfALargeVocabulary) {
  // The draw walks the vocabulary in blocks: mass in the first, a middle and the last block.
  GenerationSettings plain;
  plain.temperature = 1.0f;
  // At -200 the other logits carry no mass, leaving weights 1 : 2 : 5 out of 8 on the three chosen
  // tokens.
  std::vector<float> logits(5000, -200.0f);
  logits[10] = 0.0f;
  logits[2500] = std::log(2.0f);
  logits[4999] = std::log(5.0f);
  seedRandom(3);
  std::map<int, int> counts;
  const int draws = 4000;
  for (int n = 0; n < draws; ++n) {
    std::vector<float> l = logits;
    ++counts[sampleToken(l, plain, {})];
  }
  EXPECT_EQ(counts.size(), 3u);
  EXPECT_NEAR(counts[10] / double(draws), 1.0 / 8, 0.03);
  EXPECT_NEAR(counts[2500] / double(draws), 2.0 / 8, 0.03);
  EXPECT_NEAR(counts[4999] / double(draws), 5.0 / 8, 0.03);
}

TEST(ModelSampling, TopPAndRepetitionPenalty) {
  GenerationSettings nucleus;
  nucleus.temperature = 1.0f;
  nucleus.topP = 0.5f;
  seedRandom(1);
  for (int n = 0; n < 200; ++n) {
    std::vector<float> l = {3.0f, 0.0f, 0.0f, 0.0f};  // the first token holds ~87%
    // With top-p 0.5 the first token alone passes the threshold, so nothing else is ever drawn.
    ASSERT_EQ(sampleToken(l, nucleus, {}), 0);
  }
  GenerationSettings penalised;
  penalised.temperature = 0.0f;
  penalised.repetitionPenalty = 2.0f;
  penalised.repetitionContextSize = 2;
  std::vector<float> l = {1.0f, 0.8f, 0.9f};
  // With a penalty of 2, token 0's 1.0 falls below token 2's 0.9.
  EXPECT_EQ(sampleToken(l, penalised, {0}), 2);
  std::vector<float> outside = {1.0f, 0.8f, 0.9f};
  // A context size of 2 looks only at the last two tokens {1, 1}: token 1 is pushed lower and
  // token 0 keeps its 1.0.
  EXPECT_EQ(sampleToken(outside, penalised, {0, 1, 1}), 0);  // 0 left the context
}

}  // namespace
}  // namespace penwhisk::runtime
