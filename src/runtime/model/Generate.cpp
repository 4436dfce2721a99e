/*
 * Turns logits into tokens and drives a whole generation. generateTokens prefills the prompt in
 * chunks, then loops sample, callback, one-token forward; sampleToken applies the repetition
 * penalty and then takes the argmax, a full-vocabulary draw through drawCategorical or a top-p
 * draw. Every draw uses one process-wide mt19937_64 behind a mutex, which seedRandom reseeds. Each
 * generation resets the model's cache, so a Model must serve one generation at a time.
 */
#include "runtime/model/Generate.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>

#include "runtime/model/Kernels.h"

namespace penwhisk::runtime {

namespace {

// Seeded once from random_device on first use; the mutex serialises draws because all threads
// share the engine.
struct RandomSource {
  std::mutex mutex;
  std::mt19937_64 engine{std::random_device{}()};
};

RandomSource& randomSource() {
  static RandomSource source;
  return source;
}

// A uniform draw in [0, 1) from the shared generator.
double uniform() {
  RandomSource& source = randomSource();
  std::lock_guard lock(source.mutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(source.engine);
}

// A draw from softmax(logits / temperature) over the whole vocabulary: the common case of a
// decode step, so it runs in one vectorised pass with no allocation, and its walk skips whole
// blocks by their sums.
int drawCategorical(const std::vector<float>& logits, float maxLogit, float temperature) {
  // Example: a vocabulary of 32000 makes 32 blocks, the last holding 256 weights; the second walk
  // skips a whole block with one subtraction when the target lies past it.
  constexpr size_t kBlock = 1024;
  const size_t vocab = logits.size();
  // Per-thread buffers are reused across calls, so allocation happens only when a larger
  // vocabulary comes.
  thread_local std::vector<float> weights;
  thread_local std::vector<double> blockSums;
  weights.resize(vocab);
  blockSums.assign((vocab + kBlock - 1) / kBlock, 0.0);
  kernels::kernelSet().expShifted(logits.data(), maxLogit, 1.0f / temperature,
                                  static_cast<int>(vocab), weights.data());
  double total = 0.0;
  for (size_t b = 0; b < blockSums.size(); ++b) {
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};  // independent sums: no wait on each addition
    const size_t end = std::min(vocab, (b + 1) * kBlock);
    size_t i = b * kBlock;
    for (; i + 4 <= end; i += 4) {
      for (int k = 0; k < 4; ++k) {
        lanes[k] += weights[i + k];
      }
    }
    for (; i < end; ++i) {
      lanes[0] += weights[i];
    }
    blockSums[b] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    total += blockSums[b];
  }
  // target lies in [0, total); a block whose sum is at most target is skipped.
  double target = uniform() * total;
  for (size_t b = 0; b < blockSums.size(); ++b) {
    if (target >= blockSums[b]) {
      target -= blockSums[b];
      continue;
    }
    // Inside the chosen block the token is the first one that takes the running target below zero.
    for (size_t i = b * kBlock; i < std::min(vocab, (b + 1) * kBlock); ++i) {
      target -= weights[i];
      if (target < 0.0) {
        return static_cast<int>(i);
      }
    }
  }
  // Rounding left a sliver of mass: take the last token with any weight.
  for (size_t i = vocab; i-- > 0;) {
    if (weights[i] > 0.0f) {
      return static_cast<int>(i);
    }
  }
  // Reached only when every weight is zero.
  return 0;
}

}  // namespace

// Every model draws from this engine, so a seed reproduces results only when draws happen in the
// same order.
void seedRandom(uint64_t seed) {
  RandomSource& source = randomSource();
  std::lock_guard lock(source.mutex);
  source.engine.seed(seed);
}

int sampleToken(std::vector<float>& logits, const GenerationSettings& settings,
                const std::vector<int>& history) {
  const int vocab = static_cast<int>(logits.size());
  // The penalty applies only when it is set and the window is positive.
  if (settings.repetitionPenalty && settings.repetitionContextSize > 0) {
    const float penalty = *settings.repetitionPenalty;
    // Example: 30 tokens of history with a window of 20 gives from = 10, the last 20 tokens.
    const size_t from = history.size() > static_cast<size_t>(settings.repetitionContextSize)
                            ? history.size() - settings.repetitionContextSize
                            : 0;
    // The set removes duplicates, so a token repeated in the window is penalised once.
    std::set<int> seen(history.begin() + static_cast<std::ptrdiff_t>(from), history.end());
    for (const int token : seen) {
      if (token >= 0 && token < vocab) {
        float& l = logits[token];
        // Negative logits are multiplied and positive ones divided, so a penalty above 1 lowers
        // both: with 1.5, 3.0 becomes 2.0 and -2.0 becomes -3.0.
        l = l < 0.0f ? l * penalty : l / penalty;
      }
    }
  }
  if (settings.temperature <= 0.0f) {
    // Ties go to the lowest index and no random draw is used, so the shared engine does not
    // advance.
    return static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
  }
  const float maxLogit = *std::max_element(logits.begin(), logits.end());
  if (settings.topP >= 1.0f) {
    return drawCategorical(logits, maxLogit, settings.temperature);
  }
  // Unnormalised probabilities in double; the draw scales the target by total instead of dividing.
  std::vector<double> probabilities(vocab);
  double total = 0.0;
  for (int i = 0; i < vocab; ++i) {
    probabilities[i] = std::exp(static_cast<double>(logits[i] - maxLogit) / settings.temperature);
    total += probabilities[i];
  }
  std::vector<int> candidates(vocab);
  std::iota(candidates.begin(), candidates.end(), 0);
  if (settings.topP < 1.0f) {
    std::sort(candidates.begin(), candidates.end(),
              [&](int a, int b) { return probabilities[a] > probabilities[b]; });
    double kept = 0.0;
    size_t keep = 0;
    // Example: probabilities 0.5, 0.3, 0.2 and topP 0.6 keep 0.5 (kept 0.5 < 0.6), then 0.3 (kept
    // 0.8), and stop with keep = 2.
    while (keep < candidates.size() && kept < settings.topP * total) {
      kept += probabilities[candidates[keep++]];
    }
    // A topP at or below 0 leaves keep at 0; resizing to one keeps the most probable token and
    // total becomes 0, so the draw returns it.
    candidates.resize(std::max<size_t>(1, keep));
    // The draw covers only the kept mass, renormalising over the candidates.
    total = kept;
  }
  double target = uniform() * total;
  for (const int token : candidates) {
    target -= probabilities[token];
    if (target < 0.0) {
      return token;
    }
  }
  // Rounding left a sliver of mass: take the last candidate with any probability.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (probabilities[*it] > 0.0) {
      return *it;
    }
  }
  return candidates.front();
}

std::vector<int> generateTokens(
    const std::vector<int>& promptTokens, const GenerationSettings& settings, Model& model,
    const std::set<int>& eosTokenIds,
    const std::function<GenerateDisposition(const std::vector<int>& tokensSoFar)>& callback,
    std::stop_token stop) {
  // Checked before the model's cache is touched, so a rejected call leaves the model as it was.
  if (promptTokens.empty()) {
    throw std::invalid_argument("generateTokens needs at least one prompt token");
  }
  const int vocab = model.config().vocabSize;
  for (const int token : promptTokens) {
    if (token < 0 || token >= vocab) {
      throw std::invalid_argument("prompt token " + std::to_string(token) +
                                  " is outside the vocabulary");
    }
  }
  std::set<int> stops = model.eosTokenIds();
  stops.insert(eosTokenIds.begin(), eosTokenIds.end());
  // A prefill step of 0 or below is treated as 1.
  const int step = std::max(1, settings.prefillStepSize);

  // Without the reset the previous generation's cached keys and values would precede this prompt.
  model.resetCache();
  std::vector<float> logits(vocab);
  const int promptSize = static_cast<int>(promptTokens.size());
  for (int begin = 0; begin < promptSize; begin += step) {
    const int count = std::min(step, promptSize - begin);
    const bool last = begin + count == promptSize;
    // Example: 1100 prompt tokens with step 512 run as 512, 512 and 76; only the last chunk writes
    // logits. A stop during prefill returns no tokens.
    if (!model.forward(promptTokens.data() + begin, count, last ? logits.data() : nullptr, stop)) {
      return {};
    }
  }

  // History starts with the prompt, so the penalty window also covers the prompt's last tokens.
  std::vector<int> history = promptTokens;
  std::vector<int> generated;
  for (;;) {
    const int token = sampleToken(logits, settings, history);
    // The end token is checked before it is appended, so it is neither returned nor passed to the
    // callback.
    if (stops.count(token) != 0) {
      break;
    }
    generated.push_back(token);
    history.push_back(token);
    if (callback && callback(generated) == GenerateDisposition::stop) {
      break;
    }
    // A false forward means a stop was requested; the tokens generated so far are still returned.
    if (!model.forward(&token, 1, logits.data(), stop)) {
      break;
    }
  }
  return generated;
}

}  // namespace penwhisk::runtime
