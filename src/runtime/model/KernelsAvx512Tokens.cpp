// The AVX-512 sets' integer product for several tokens: the four-token kernel of the AVX2 sets
// (KernelsAvx2Q8.h), compiled for AVX512_VNNI's VPDPBUSD on 256-bit vectors. Meeting four tokens
// per weight block and reducing them before the conversion to float beats one 512-bit row per
// token, which converts and scales every token's sums on its own.
#include "runtime/model/KernelsX86.h"

#if defined(__x86_64__)

#define PW_Q8_TARGET __attribute__((target("avx2,fma,f16c,avx512f,avx512vl,avx512vnni")))
#define PW_Q8_VNNI 2
#include "runtime/model/KernelsAvx2Q8.h"

namespace penwhisk::runtime::kernels {

void q8MatmulTokensAvx512(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                          int rowEnd) {
  q8MatmulAvx2Family(w, x, y, rowBegin, rowEnd);
}

}  // namespace penwhisk::runtime::kernels

#endif
