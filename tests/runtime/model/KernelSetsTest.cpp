// Which kernel set runs: the value of PENWHISK_RUNTIME_KERNELS against the sets the CPU offers,
// and the sets an emulated CPU offers (scripts/test-arm64.sh, scripts/test-x86-cpus.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "runtime/model/Kernels.h"

namespace penwhisk::runtime {
namespace {

// The kernel tests compare whatever sets are available with the references, so a CPU feature
// check that went wrong would make them pass without running a SIMD kernel at all: a run under
// an emulated CPU names the sets it expects, and this test holds it to them.
TEST(ModelKernelSets, EmulatedCpuOffersTheExpectedSets) {
  const char* expected = std::getenv("PENWHISK_EXPECT_KERNELS");
  if (expected == nullptr) {
    GTEST_SKIP() << "PENWHISK_EXPECT_KERNELS not set";
  }
  int count = 0;
  const kernels::KernelSet* sets = kernels::availableKernelSets(count);
  std::string names;
  for (int i = 0; i < count; ++i) {
    names += (i == 0 ? "" : ",") + std::string(sets[i].name);
  }
  std::cout << "kernel sets compared with the references: " << names << "\n";
  EXPECT_EQ(names, expected);
  EXPECT_STREQ(kernels::kernelSet().name, sets[count - 1].name);
}

TEST(ModelKernelSets, RequestedKernelsRunOrTheLogSaysWhichRunInstead) {
  // A CPU that runs every set of this architecture but the last one.
  const std::vector<std::string> known = kernels::knownKernelSetNames();
  ASSERT_GE(known.size(), 2u);
  std::vector<kernels::KernelSet> available(known.size() - 1);
  for (size_t i = 0; i < available.size(); ++i) {
    available[i].name = known[i].c_str();
  }
  const int count = static_cast<int>(available.size());
  const std::string best = known[known.size() - 2];
  const std::string missing = known.back();
  struct Case {
    const char* requested;
    int index;
    bool honoured;
    std::vector<std::string> inMessage;  // empty: no message at all
  };
  const std::vector<Case> cases = {
      {nullptr, count - 1, true, {}},
      {"", count - 1, true, {}},
      {"scalar", 0, true, {"PENWHISK_RUNTIME_KERNELS=scalar: running the scalar kernels"}},
      {known[1].c_str(), 1, true, {"running the " + known[1] + " kernels"}},
      {missing.c_str(),
       count - 1,
       false,
       {"PENWHISK_RUNTIME_KERNELS=" + missing + ": this CPU lacks the instructions of the " +
            missing + " kernels",
        "running the " + best + " kernels instead"}},
      {"AVX2",
       count - 1,
       false,
       {"no kernels of that name", "running the " + best + " kernels instead"}},
      {"fast\nlater line", count - 1, false, {"=fast\\x0alater line: no kernels of that name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested == nullptr ? "(unset)" : c.requested);
    const kernels::KernelChoice choice =
        kernels::chooseKernelSet(c.requested, available.data(), count);
    EXPECT_EQ(choice.index, c.index);
    EXPECT_EQ(choice.honoured, c.honoured);
    if (c.inMessage.empty()) {
      EXPECT_EQ(choice.message, "");
    }
    for (const std::string& part : c.inMessage) {
      EXPECT_NE(choice.message.find(part), std::string::npos) << choice.message;
    }
    EXPECT_EQ(choice.message.find('\n'), std::string::npos);
  }
}

TEST(ModelKernelSets, UseKernelSetSwitchesOnlyToAvailableSets) {
  const std::string before = kernels::kernelSet().name;
  EXPECT_TRUE(kernels::useKernelSet("scalar"));
  EXPECT_STREQ(kernels::kernelSet().name, "scalar");
  EXPECT_FALSE(kernels::useKernelSet("no-such-kernels"));
  EXPECT_STREQ(kernels::kernelSet().name, "scalar");
  EXPECT_TRUE(kernels::useKernelSet(before));
}

}  // namespace
}  // namespace penwhisk::runtime
