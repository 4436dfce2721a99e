// The kernel sets the emulated CPU offers. The kernel tests compare whatever sets are available
// with the references, so a CPU feature check that went wrong would make them pass without
// running a NEON kernel at all: the run names the sets it expects, and this test holds it to them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "runtime/model/Kernels.h"

namespace penwhisk::runtime {
namespace {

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
}

}  // namespace
}  // namespace penwhisk::runtime
