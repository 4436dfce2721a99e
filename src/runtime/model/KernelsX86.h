#pragma once

// Kernels shared between the x86 kernel files; all need the CPU features of their names.
#include "runtime/model/Kernels.h"

#if defined(__x86_64__)

#define PW_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,fma,f16c")))
#define PW_AVX512BF16 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512bf16,avx512dq,fma,f16c")))

namespace penwhisk::runtime::kernels {

/// One row of W against `count` tokens from t0 (the kernel for count tokens).
using Q8RowFn = void (*)(const QuantMatrix& w, const Q8View& x, int r, int t0, const float* scales,
                         const float* biases, float* y);
using ScalesToFloatFn = void (*)(const std::byte* source, DType type, int n, float* out);

/// The integer path for several tokens, the same on every x86 variant: the tokens go in passes
/// of q8TokenTile(w.cols); in each pass every row's scales and biases are converted once and the
/// row meets the pass's tokens up to four at a time, through rowKernels[count - 1].
void q8MatmulInTokenPasses(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                           int rowEnd, ScalesToFloatFn convert, const Q8RowFn (&rowKernels)[4]);

/// n scale-type values to float: out [n] (AVX-512F + F16C).
PW_AVX512 void scalesToFloatAvx512(const std::byte* source, DType type, int n, float* out);

/// The tiled bfloat16 product (Bf16MatmulFn) for CPUs with AVX512_BF16.
PW_AVX512BF16 void bf16MatmulAvx512(const QuantMatrix& w, const uint16_t* xb, int tokens, float* y,
                                    int rowBegin, int rowEnd, uint16_t* scratch);

}  // namespace penwhisk::runtime::kernels

#endif
