// Whole forward passes of tiny generated models against an independent numpy reference that
// reads the same files (reference_forward.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "TinyModel.h"
#include "runtime/model/Kernels.h"
#include "runtime/model/Model.h"

#ifndef FORWARD_SUITE
#define FORWARD_SUITE ModelForward
#endif

namespace penwhisk::runtime {
namespace {

using testing::TempDir;
using testing::TinySpec;

// The scalar kernels compute in float from the exact weights, so they match the float64
// reference closely. The SIMD kernels round activations to int8 per group of 64 before the dot
// products; on these random tiny models that alone moves logits by up to about 4.5% of the
// largest. Layout or indexing faults give errors of the order of the logits themselves; the
// kernels' own exactness is checked tightly in KernelsTest.
constexpr double kScalarTolerance = 2e-4;
constexpr double kSimdTolerance = 0.06;

std::vector<std::vector<double>> referenceLogits(const std::filesystem::path& dir,
                                                 const std::vector<int>& tokens) {
  std::string list;
  for (const int t : tokens) {
    list += (list.empty() ? "" : ",") + std::to_string(t);
  }
  const std::string command =
      std::string(PENWHISK_PYTHON3) + " " + REFERENCE_SCRIPT + " " + dir.string() + " " + list;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
    output.append(buffer, n);
  }
  return nlohmann::json::parse(output).at("logits").get<std::vector<std::vector<double>>>();
}

// Largest difference relative to the largest reference logit.
double relativeError(const std::vector<float>& got, const std::vector<double>& want) {
  double scale = 1e-6;
  double error = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    scale = std::max(scale, std::fabs(want[i]));
    error = std::max(error, std::fabs(got[i] - want[i]));
  }
  return error / scale;
}

class FORWARD_SUITE : public ::testing::TestWithParam<TinySpec> {};

TEST_P(FORWARD_SUITE, MatchesNumpyReferenceThroughPrefillStepsAndDecode) {
  TempDir dir;
  const TinySpec shape = GetParam();
  testing::writeTinyModel(dir.path(), shape);
  auto model = loadModel(dir.path());
  const bool scalar = std::string(kernels::kernelSet().name) == "scalar";
  const double tolerance = scalar ? kScalarTolerance : kSimdTolerance;
  std::vector<int> tokens = {1, 7, shape.vocab - 1, 3, 3, 42, 0, 9, 17, 5, 66, 12, 8, 30};
  // On the exact path, a context long enough that decode steps split attention into parts
  // (the int8 path's error on random contexts this long is above its tolerance; its attention
  // kernels are checked part by part against the reference in the kernel tests).
  while (scalar && tokens.size() < 100) {
    tokens.push_back(static_cast<int>(tokens.size() * 37 % shape.vocab));
  }
  const auto want = referenceLogits(dir.path(), tokens);
  ASSERT_EQ(want.size(), tokens.size());

  std::vector<float> logits(shape.vocab);
  // Prefill 9 tokens (the many-token path), then 2, then decode one at a time.
  model->forward(tokens.data(), 9, logits.data());
  EXPECT_LT(relativeError(logits, want[8]), tolerance) << "after 9 tokens";
  model->forward(tokens.data() + 9, 2, logits.data());
  EXPECT_LT(relativeError(logits, want[10]), tolerance) << "after 11 tokens";
  for (size_t t = 11; t < tokens.size(); ++t) {
    model->forward(&tokens[t], 1, logits.data());
    EXPECT_LT(relativeError(logits, want[t]), tolerance) << "after " << t + 1 << " tokens";
  }
  EXPECT_EQ(model->cacheLength(), static_cast<int>(tokens.size()));

  // A reset cache gives the first position's logits again.
  model->resetCache();
  model->forward(tokens.data(), 1, logits.data());
  EXPECT_LT(relativeError(logits, want[0]), tolerance);
}

TinySpec qwenSpec() {
  TinySpec s;
  s.modelType = "qwen2";
  s.hidden = 96;
  s.heads = 3;
  s.kvHeads = 1;
  s.intermediate = 160;
  s.vocab = 77;
  s.groupSize = 32;
  s.scaleType = DType::bf16;
  s.tied = false;
  s.llama3Rope = false;
  s.seed = 7;
  return s;
}

TinySpec llamaShardedWithDenseLayer() {
  TinySpec s;
  s.layers = 3;
  s.shard = true;
  s.scaleType = DType::f32;
  s.unquantizedLayer = "model.layers.1.mlp.down_proj";
  s.seed = 3;
  return s;
}

TinySpec qwenGroup64() {
  TinySpec s = qwenSpec();
  s.hidden = 128;
  s.heads = 2;
  s.kvHeads = 2;
  s.groupSize = 64;
  s.intermediate = 320;
  s.scaleType = DType::f16;
  return s;
}

INSTANTIATE_TEST_SUITE_P(Architectures, FORWARD_SUITE,
                         ::testing::Values(TinySpec{}, qwenSpec(), llamaShardedWithDenseLayer(),
                                           qwenGroup64()),
                         [](const auto& info) {
                           return std::string(info.param.modelType) + "_" +
                                  std::to_string(info.index);
                         });

}  // namespace
}  // namespace penwhisk::runtime
