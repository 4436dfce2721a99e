#pragma once

// What the AVX-512 kernel files share; all need the CPU features of their names.
#include "runtime/model/Kernels.h"

#if defined(__x86_64__)

#define PW_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,fma,f16c")))

namespace penwhisk::runtime::kernels {

/// The integer path for several tokens (Q8MatmulFn with x.tokens > 1) on AVX512_VNNI + VL.
void q8MatmulTokensAvx512(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                          int rowEnd);

}  // namespace penwhisk::runtime::kernels

#endif
