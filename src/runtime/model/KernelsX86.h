#pragma once

// Kernels shared between the x86 kernel files; all need the CPU features of their names.
#include <algorithm>
#include <vector>

#include "runtime/model/Kernels.h"

#if defined(__x86_64__)

#define PW_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,fma,f16c")))
#define PW_AVX512BF16 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512bf16,avx512dq,fma,f16c")))

namespace penwhisk::runtime::kernels {

/// The integer path for several tokens, the same on every x86 variant: the tokens go in passes
/// of q8TokenTile(w.cols); in each pass every row's scales and biases are converted once
/// (convert(source, type, n, out)) and the row meets the pass's tokens up to four at a time
/// (row(r, t, count, scales, biases) with count 1..4).
template <typename Convert, typename Row>
void q8MatmulInTokenPasses(const QuantMatrix& w, const Q8View& x, int rowBegin, int rowEnd,
                           Convert convert, Row row) {
  thread_local std::vector<float> scales, biases;  // [groups]
  scales.resize(w.groups());
  biases.resize(w.groups());
  const int tile = q8TokenTile(w.cols);
  for (int t0 = 0; t0 < x.tokens; t0 += tile) {
    const int t1 = std::min(x.tokens, t0 + tile);
    for (int r = rowBegin; r < rowEnd; ++r) {
      const size_t offset = static_cast<size_t>(r) * w.groups() * dtypeSize(w.scaleType);
      convert(w.scales + offset, w.scaleType, w.groups(), scales.data());
      convert(w.biases + offset, w.scaleType, w.groups(), biases.data());
      for (int t = t0; t < t1; t += 4) {
        row(r, t, std::min(4, t1 - t), scales.data(), biases.data());
      }
    }
  }
}

/// n scale-type values to float: out [n] (AVX-512F + F16C).
PW_AVX512 void scalesToFloatAvx512(const std::byte* source, DType type, int n, float* out);

/// The tiled bfloat16 product (Bf16MatmulFn) for CPUs with AVX512_BF16.
PW_AVX512BF16 void bf16MatmulAvx512(const QuantMatrix& w, const uint16_t* xb, int tokens, float* y,
                                    int rowBegin, int rowEnd, uint16_t* scratch);

}  // namespace penwhisk::runtime::kernels

#endif
