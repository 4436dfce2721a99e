#include "runtime/model/Kernels.h"

namespace penwhisk::runtime::kernels {
#if defined(__aarch64__)
KernelSet neonKernelSet() {
  return KernelSet{};
}
#endif
}  // namespace penwhisk::runtime::kernels
