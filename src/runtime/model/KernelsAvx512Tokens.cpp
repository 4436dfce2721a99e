// The AVX-512 set's integer product for several tokens. A few tokens take the four-token kernel
// of the AVX2 sets (KernelsAvx2Q8.h) compiled for AVX512_VNNI's VPDPBUSD on 256-bit vectors:
// reducing four tokens before the conversion to float beats one 512-bit row per token. Prefill's
// many tokens take the panel kernel of that file on 512-bit vectors, 32 rows by 8 tokens a tile.
#include "runtime/model/KernelsX86.h"

#if defined(__x86_64__)

// GCC 12 reports its own _mm512_undefined_* placeholders as uninitialized.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define PW_Q8_TARGET __attribute__((target("avx2,fma,f16c,avx512f,avx512vl,avx512vnni")))
#define PW_Q8_VNNI 2
#include "runtime/model/KernelsAvx2Q8.h"

namespace penwhisk::runtime::kernels {

namespace {

// The panel kernel of KernelsAvx2Q8.h on 512-bit vectors: a panel of 32 rows (two vectors of
// sixteen), tiles of up to kWideTileTokens tokens.
constexpr int kWidePanelRows = 32;
constexpr int kWideTileTokens = 8;

// acc += the dot products of each lane's four weights with the four activations (as asm on
// GCC for the reason given at stepDot).
PW_Q8_TARGET inline __m512i stepDotWide(__m512i acc, __m512i weights, __m512i activations) {
#if defined(__GNUC__) && !defined(__clang__)
  asm("vpdpbusd %2, %1, %0" : "+v"(acc) : "v"(weights), "v"(activations));
  return acc;
#else
  return _mm512_dpbusd_epi32(acc, weights, activations);
#endif
}

PW_Q8_TARGET inline __m512i broadcastStepWide(const int8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm512_set1_epi32(word);
}

// T tokens against a 32-row panel: out [T, 32]; the arguments as panelTimesTokens'.
template <int T>
PW_Q8_TARGET __attribute__((noinline)) void widePanelTimesTokens(
    const int8_t* panel, const float* rowScales, const float* rowBiases, int groups,
    int stepsPerGroup, const int8_t* q, size_t stride, const float* tokenScales,
    const float* tokenSums, float* out) {
  alignas(64) float sums[T][kWidePanelRows] = {};
  for (int g = 0; g < groups; ++g) {
    __m512i acc0[T], acc1[T];
#pragma GCC unroll 8
    for (int j = 0; j < T; ++j) {
      acc0[j] = _mm512_setzero_si512();
      acc1[j] = _mm512_setzero_si512();
    }
    const int8_t* xq = q + static_cast<size_t>(g) * stepsPerGroup * 4;
    const int8_t* end = panel + static_cast<size_t>(stepsPerGroup) * 4 * kWidePanelRows;
    for (; panel != end; panel += 4 * kWidePanelRows, xq += 4) {
      const __m512i w0 = _mm512_loadu_si512(panel);
      const __m512i w1 = _mm512_loadu_si512(panel + 64);
#pragma GCC unroll 8
      for (int j = 0; j < T; ++j) {
        const __m512i x = broadcastStepWide(xq + j * stride);
        acc0[j] = stepDotWide(acc0[j], w0, x);
        acc1[j] = stepDotWide(acc1[j], w1, x);
      }
    }
    const __m512i* acc[2] = {acc0, acc1};
    const float* sg = rowScales + g * kWidePanelRows;
    const float* bg = rowBiases + g * kWidePanelRows;
#pragma GCC unroll 8
    for (int j = 0; j < T; ++j) {
      const __m512 xs = _mm512_set1_ps(tokenScales[j * groups + g]);
      const __m512 xsum = _mm512_set1_ps(tokenSums[j * groups + g]);
#pragma GCC unroll 2
      for (int i = 0; i < 2; ++i) {
        __m512 sum = _mm512_load_ps(sums[j] + 16 * i);
        sum = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc[i][j]),
                              _mm512_mul_ps(_mm512_loadu_ps(sg + 16 * i), xs), sum);
        sum = _mm512_fmadd_ps(_mm512_loadu_ps(bg + 16 * i), xsum, sum);
        _mm512_store_ps(sums[j] + 16 * i, sum);
      }
    }
  }
  std::memcpy(out, sums, sizeof sums);
}

template <int T>
PW_Q8_TARGET void wideTile(int count, const int8_t* panel, const float* rowScales,
                           const float* rowBiases, int groups, int stepsPerGroup, const int8_t* q,
                           size_t stride, const float* tokenScales, const float* tokenSums,
                           float* out) {
  if constexpr (T > 1) {
    if (count < T) {
      wideTile<T - 1>(count, panel, rowScales, rowBiases, groups, stepsPerGroup, q, stride,
                      tokenScales, tokenSums, out);
      return;
    }
  }
  widePanelTimesTokens<T>(panel, rowScales, rowBiases, groups, stepsPerGroup, q, stride,
                          tokenScales, tokenSums, out);
}

PW_Q8_TARGET void q8MatmulWidePanels(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                                     int rowEnd) {
  const int groups = w.groups();
  const int stepsPerGroup = w.groupSize / 4;
  const size_t stride = static_cast<size_t>(x.cols);
  thread_local std::vector<int8_t> panel;
  thread_local std::vector<float> panelScales;
  panel.resize(static_cast<size_t>(kWidePanelRows) * w.cols);
  panelScales.resize(2 * static_cast<size_t>(kWidePanelRows) * groups);
  float* rowScales = panelScales.data();
  float* rowBiases = rowScales + kWidePanelRows * groups;
  alignas(64) float out[kWideTileTokens * kWidePanelRows];
  for (int r0 = rowBegin; r0 < rowEnd; r0 += kWidePanelRows) {
    const int rows = std::min(kWidePanelRows, rowEnd - r0);
    packPanel(w, r0, rows, kWidePanelRows, panel.data(), rowScales, rowBiases);
    const __mmask16 low = static_cast<__mmask16>((1u << std::min(rows, 16)) - 1);
    const __mmask16 high = static_cast<__mmask16>((1u << std::clamp(rows - 16, 0, 16)) - 1);
    for (int t = 0; t < x.tokens; t += kWideTileTokens) {
      const int count = std::min(kWideTileTokens, x.tokens - t);
      wideTile<kWideTileTokens>(count, panel.data(), rowScales, rowBiases, groups, stepsPerGroup,
                                x.q + t * stride, stride,
                                x.scales + static_cast<size_t>(t) * groups,
                                x.sums + static_cast<size_t>(t) * groups, out);
      for (int j = 0; j < count; ++j) {
        float* yt = y + static_cast<size_t>(t + j) * w.rows + r0;
        _mm512_mask_storeu_ps(yt, low, _mm512_load_ps(out + j * kWidePanelRows));
        _mm512_mask_storeu_ps(yt + 16, high, _mm512_load_ps(out + j * kWidePanelRows + 16));
      }
    }
  }
}

}  // namespace

void q8MatmulTokensAvx512(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                          int rowEnd) {
  if (x.tokens < kPanelMinTokens) {
    q8MatmulAvx2Family(w, x, y, rowBegin, rowEnd);
  } else {
    q8MatmulWidePanels(w, x, y, rowBegin, rowEnd);
  }
}

}  // namespace penwhisk::runtime::kernels

#endif
