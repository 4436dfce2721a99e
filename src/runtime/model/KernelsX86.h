#pragma once

// Kernels shared between the x86 kernel files; all need the CPU features of their names.
#include "runtime/model/Kernels.h"

#if defined(__x86_64__)

#define PW_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,fma,f16c")))
#define PW_AVX512BF16 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512bf16,avx512dq,fma,f16c")))

namespace penwhisk::runtime::kernels {

/// n scale-type values to float: out [n] (AVX-512F + F16C).
PW_AVX512 void scalesToFloatAvx512(const std::byte* source, DType type, int n, float* out);

/// The tiled bfloat16 product (Bf16MatmulFn) for CPUs with AVX512_BF16.
PW_AVX512BF16 void bf16MatmulAvx512(const QuantMatrix& w, const uint16_t* xb, int tokens, float* y,
                                    int rowBegin, int rowEnd, uint16_t* scratch);

}  // namespace penwhisk::runtime::kernels

#endif
