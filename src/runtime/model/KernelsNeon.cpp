// NEON kernels for arm64: integer dot products of 4-bit weights with int8 activations, using the
// SDOT instruction where the CPU has it (checked at run time) and widening multiplies elsewhere.
#include "runtime/model/Kernels.h"

#if defined(__aarch64__)

#include <arm_neon.h>
#include <sys/auxv.h>

#include <vector>

#ifndef HWCAP_ASIMDDP
#define HWCAP_ASIMDDP (1 << 20)
#endif

// GCC before 13 declares SDOT under arch=armv8.2-a+dotprod and inlines it only into functions
// built for at least that ("+dotprod" alone fails to compile); every CPU with SDOT is Armv8.2.
#if defined(__clang__)
#define PW_DOTPROD __attribute__((target("dotprod")))
#else
#define PW_DOTPROD __attribute__((target("arch=armv8.2-a+dotprod")))
#endif

// GCC's arm_neon.h offers the SDOT intrinsic to functions with that target; older clang only
// when the whole file is built for it.
#if defined(__clang__) && !defined(__ARM_FEATURE_DOTPROD)
#define PW_HAVE_SDOT 0
#else
#define PW_HAVE_SDOT 1
#endif

namespace penwhisk::runtime::kernels {

namespace {

float dot(const float* a, const float* b, int n) {
  float32x4_t acc = vdupq_n_f32(0.0f);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    acc = vfmaq_f32(acc, vld1q_f32(a + i), vld1q_f32(b + i));
  }
  float sum = vaddvq_f32(acc);
  for (; i < n; ++i) {
    sum += a[i] * b[i];
  }
  return sum;
}

void axpy(float a, const float* x, float* y, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    vst1q_f32(y + i, vfmaq_n_f32(vld1q_f32(y + i), vld1q_f32(x + i), a));
  }
  for (; i < n; ++i) {
    y[i] += a * x[i];
  }
}

// The four 16-byte quarters of a 64-element block: low nibbles of bytes 0-15 and 16-31 (the
// even elements), then the high nibbles (the odd ones), matching the Q8 activation order.
inline void unpack(const uint8_t* p, int8x16_t out[4]) {
  const uint8x16_t b0 = vld1q_u8(p);
  const uint8x16_t b1 = vld1q_u8(p + 16);
  const uint8x16_t mask = vdupq_n_u8(0x0f);
  out[0] = vreinterpretq_s8_u8(vandq_u8(b0, mask));
  out[1] = vreinterpretq_s8_u8(vandq_u8(b1, mask));
  out[2] = vreinterpretq_s8_u8(vshrq_n_u8(b0, 4));
  out[3] = vreinterpretq_s8_u8(vshrq_n_u8(b1, 4));
}

inline int32x4_t blockDotWidening(const int8x16_t w[4], const int8_t* q, int32x4_t acc) {
  for (int i = 0; i < 4; ++i) {
    const int8x16_t x = vld1q_s8(q + 16 * i);
    int16x8_t products = vmull_s8(vget_low_s8(w[i]), vget_low_s8(x));
    products = vmlal_s8(products, vget_high_s8(w[i]), vget_high_s8(x));  // |2 * 15 * 127|
    acc = vpadalq_s16(acc, products);
  }
  return acc;
}

#if PW_HAVE_SDOT
PW_DOTPROD inline int32x4_t blockDotSdot(const int8x16_t w[4], const int8_t* q, int32x4_t acc) {
  for (int i = 0; i < 4; ++i) {
    acc = vdotq_s32(acc, w[i], vld1q_s8(q + 16 * i));
  }
  return acc;
}
#endif

template <bool kSdot>
void q8MatmulImpl(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin, int rowEnd) {
  const int groups = w.groups();
  std::vector<float> scales(groups), biases(groups);  // [groups]
  for (int r = rowBegin; r < rowEnd; ++r) {
    w.rowScales(r, scales.data());
    w.rowBiases(r, biases.data());
    const uint8_t* packed = w.row(r);
    for (int t = 0; t < x.tokens; ++t) {
      const int8_t* q = x.q + static_cast<size_t>(t) * x.cols;
      float32x4_t acc = vdupq_n_f32(0.0f);
      for (int g = 0; g < groups; ++g) {
        int32x4_t isum = vdupq_n_s32(0);
        for (int block = g * w.groupSize; block < (g + 1) * w.groupSize; block += 64) {
          int8x16_t wv[4];
          unpack(packed + block / 2, wv);
#if PW_HAVE_SDOT
          if constexpr (kSdot) {
            isum = blockDotSdot(wv, q + block, isum);
            continue;
          }
#endif
          isum = blockDotWidening(wv, q + block, isum);
        }
        acc = vfmaq_n_f32(acc, vcvtq_f32_s32(isum), scales[g] * x.scales[t * groups + g]);
      }
      y[static_cast<size_t>(t) * w.rows + r] =
          vaddvq_f32(acc) + dot(biases.data(), x.sums + t * groups, groups);
    }
  }
}

#if PW_HAVE_SDOT
// Flattened so that SDOT is inlined here, under this function's target: the template itself is
// built without +dotprod and would otherwise call blockDotSdot once per block.
PW_DOTPROD __attribute__((flatten)) void q8MatmulSdot(const QuantMatrix& w, const Q8View& x,
                                                      float* y, int rowBegin, int rowEnd) {
  q8MatmulImpl<true>(w, x, y, rowBegin, rowEnd);
}
#endif

void q8MatmulWidening(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin, int rowEnd) {
  q8MatmulImpl<false>(w, x, y, rowBegin, rowEnd);
}

}  // namespace

KernelSet neonKernelSet() {
  KernelSet set;
  set.name = "neon";
  set.dot = dot;
  set.axpy = axpy;
  set.q8Matmul = q8MatmulWidening;
  return set;
}

bool neonDotprodSupported() {
#if PW_HAVE_SDOT
  return (getauxval(AT_HWCAP) & HWCAP_ASIMDDP) != 0;
#else
  return false;
#endif
}

KernelSet neonDotprodKernelSet() {
  KernelSet set = neonKernelSet();
  set.name = "neon-dotprod";
#if PW_HAVE_SDOT
  set.q8Matmul = q8MatmulSdot;
#endif
  return set;
}

}  // namespace penwhisk::runtime::kernels

#endif
