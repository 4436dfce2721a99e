#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <vector>

#include "runtime/model/Model.h"

namespace penwhisk::runtime {

/// Sampling settings of one generation.
struct GenerationSettings {
  int prefillStepSize = 512;
  float temperature = 0.1f;
  float topP = 1.0f;
  std::optional<float> repetitionPenalty;
  int repetitionContextSize = 20;
};

/// The callback's answer after each token.
enum class GenerateDisposition { more, stop };

/// Seeds the runtime's random generator (shared by every model) for reproducible sampling.
void seedRandom(uint64_t seed);

/// Picks the next token from logits [vocab] (modified in place): argmax at temperature 0,
/// otherwise a categorical draw from softmax(logits / temperature), restricted to the smallest
/// set of tokens whose probability reaches topP when topP < 1. The repetition penalty, when set,
/// applies to the last repetitionContextSize tokens of history first.
int sampleToken(std::vector<float>& logits, const GenerationSettings& settings,
                const std::vector<int>& history);

/// Generates from promptTokens: clears the model's cache, runs the prompt in steps of
/// settings.prefillStepSize, then samples one token at a time. After each new token the callback
/// gets every token generated so far; generation ends when it answers stop or when the token is
/// in eosTokenIds or the model's own end-of-sequence ids (the end token is not passed on).
/// A stop requested on `stop` ends the generation at any point, within a small piece of work
/// also in the middle of the prompt, without another callback. Returns the generated tokens.
/// Throws std::invalid_argument for an empty prompt or a token outside the vocabulary.
std::vector<int> generateTokens(
    const std::vector<int>& promptTokens, const GenerationSettings& settings, Model& model,
    const std::set<int>& eosTokenIds,
    const std::function<GenerateDisposition(const std::vector<int>& tokensSoFar)>& callback,
    std::stop_token stop = {});

}  // namespace penwhisk::runtime
