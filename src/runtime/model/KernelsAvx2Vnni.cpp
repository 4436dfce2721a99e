// The AVX2 set with AVX-VNNI (VPDPBUSD on 256-bit vectors, found on many laptop CPUs without
// AVX-512): the integer product is compiled again from KernelsAvx2Q8.h for these instructions;
// every other kernel is the AVX2 set's.
#include "runtime/model/Kernels.h"

#if defined(__x86_64__)

#define PW_Q8_TARGET __attribute__((target("avx2,fma,f16c,avxvnni")))
#define PW_Q8_VNNI 1
#include "runtime/model/KernelsAvx2Q8.h"

namespace penwhisk::runtime::kernels {

KernelSet avx2VnniKernelSet() {
  KernelSet set = avx2KernelSet();
  set.name = "avx2-vnni";
  set.q8Matmul = q8MatmulAvx2Family;
  return set;
}

}  // namespace penwhisk::runtime::kernels

#endif
