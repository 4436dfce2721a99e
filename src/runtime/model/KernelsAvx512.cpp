#include "runtime/model/Kernels.h"

namespace penwhisk::runtime::kernels {
#if defined(__x86_64__)
KernelSet avx512KernelSet() {
  return KernelSet{};
}
#endif
}  // namespace penwhisk::runtime::kernels
