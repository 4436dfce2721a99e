// Greedy decoding with every kernel set against the scalar references. The SIMD sets round the
// activations to int8 per group, so their logits differ a little from the scalar ones; the
// tokens they pick must still be the scalar kernels' own, except where the scalar kernels' best
// two logits nearly tie. Each set is fed the scalar
// kernels' tokens, so that one near-tie early on does not end the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "TinyModel.h"
#include "runtime/model/Kernels.h"
#include "runtime/model/Model.h"

namespace penwhisk::runtime {
namespace {

using testing::TempDir;
using testing::TinySpec;

// Best two logits closer than this fraction of the largest logit count as a near-tie: twice the
// int8 rounding's typical logit error on these models.
constexpr double kNearTie = 0.05;

struct Step {
  int token = 0;
  double margin = 0.0;  // (best - second best) / largest |logit|
  std::vector<float> logits;
};

// Prefills the prompt, then takes `steps` greedy steps; each step feeds the token picked, or
// fed[i] when given.
std::vector<Step> greedyDecode(Model& model, const std::vector<int>& prompt, int steps,
                               const std::vector<Step>* fed = nullptr) {
  model.resetCache();
  std::vector<float> logits(model.config().vocabSize);
  model.forward(prompt.data(), static_cast<int>(prompt.size()), logits.data());
  std::vector<Step> result;
  for (int i = 0; i < steps; ++i) {
    std::vector<float> sorted = logits;
    std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
    double largest = 0.0;
    for (const float v : logits) {
      largest = std::max(largest, std::fabs(static_cast<double>(v)));
    }
    Step step;
    step.token = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    step.margin = (sorted[0] - sorted[1]) / std::max(largest, 1e-9);
    step.logits = logits;
    result.push_back(step);
    const int next = fed != nullptr ? (*fed)[i].token : step.token;
    model.forward(&next, 1, logits.data());
  }
  return result;
}

// Restores the kernel set in use when the test ends.
class KernelSetGuard final {
 public:
  KernelSetGuard() : m_name(kernels::kernelSet().name) {}
  ~KernelSetGuard() { kernels::useKernelSet(m_name); }

 private:
  std::string m_name;
};

TEST(ModelKernelAgreement, GreedyDecodeOf32TokensAgreesWithScalarKernelsExceptAtNearTies) {
  // Untied output layer: a tied one makes random models repeat one token with a wide margin.
  TinySpec spec;
  spec.hidden = 256;
  spec.intermediate = 512;
  spec.vocab = 64;
  spec.heads = 4;
  spec.kvHeads = 2;
  spec.tied = false;
  spec.scaleType = DType::bf16;
  spec.seed = 11;
  TempDir dir;
  testing::writeTinyModel(dir.path(), spec);
  auto model = loadModel(dir.path());
  // Nine prompt tokens take the many-token path, then every step the one-token path.
  const std::vector<int> prompt = {3, 41, 59, 26, 5, 35, 49, 7, 32};
  const int steps = 32;
  KernelSetGuard guard;
  ASSERT_TRUE(kernels::useKernelSet("scalar"));
  const std::vector<Step> want = greedyDecode(*model, prompt, steps);
  int nearTies = 0;
  for (const Step& step : want) {
    nearTies += step.margin < kNearTie ? 1 : 0;
  }
  ASSERT_LT(nearTies, steps / 8) << "a model this undecided tests little";
  int count = 0;
  const kernels::KernelSet* sets = kernels::availableKernelSets(count);
  for (int s = 1; s < count; ++s) {
    SCOPED_TRACE(sets[s].name);
    ASSERT_TRUE(kernels::useKernelSet(sets[s].name));
    const std::vector<Step> got = greedyDecode(*model, prompt, steps, &want);
    double worst = 0.0;
    for (int i = 0; i < steps; ++i) {
      double largest = 0.0, error = 0.0;
      for (size_t k = 0; k < got[i].logits.size(); ++k) {
        largest = std::max(largest, std::fabs(double(want[i].logits[k])));
        error = std::max(error, std::fabs(double(got[i].logits[k]) - want[i].logits[k]));
      }
      worst = std::max(worst, error / largest);
      if (got[i].token != want[i].token) {
        EXPECT_LT(want[i].margin, kNearTie)
            << "step " << i << ": scalar kernels pick " << want[i].token << ", " << sets[s].name
            << " " << got[i].token;
      }
    }
    std::cout << sets[s].name << ": largest logit error " << worst << " of the largest logit\n";
  }
}

}  // namespace
}  // namespace penwhisk::runtime
