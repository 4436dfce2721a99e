// AVX2 + FMA kernels for CPUs without AVX-512: the integer product through VPMADDUBSW
// (KernelsAvx2Q8.h) and the vector helpers, which the AVX-VNNI set shares. Per-function target
// attributes keep the rest of the library runnable on any x86-64.
#include "runtime/model/Kernels.h"
#include "runtime/model/KernelsX86.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#define PW_AVX2 __attribute__((target("avx2,fma,f16c")))
#define PW_Q8_TARGET PW_AVX2
#define PW_Q8_VNNI 0
#include "runtime/model/KernelsAvx2Q8.h"

namespace penwhisk::runtime::kernels {

namespace {

PW_AVX2 float dot(const float* a, const float* b, int n) {
  __m256 acc = _mm256_setzero_ps();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc);
  }
  float sum = horizontalSum(acc);
  for (; i < n; ++i) {
    sum += a[i] * b[i];
  }
  return sum;
}

PW_AVX2 void axpy(float a, const float* x, float* y, int n) {
  const __m256 av = _mm256_set1_ps(a);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(av, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  }
  for (; i < n; ++i) {
    y[i] += a * x[i];
  }
}

// e^x for x <= 0 (softmax after subtracting the maximum), relative error about 2e-7.
PW_AVX2 inline __m256 exp256(__m256 x) {
  x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  const __m256i bits =
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

// Eight half floats as floats.
PW_AVX2 inline __m256 loadHalves(const uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

PW_AVX2 void toHalf(const float* x, int n, uint16_t* out) {
  const __m256 limit = _mm256_set1_ps(kLargestHalf);
  const __m256 negativeLimit = _mm256_set1_ps(-kLargestHalf);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(x + i), negativeLimit), limit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  }
  toHalfRef(x + i, n - i, out + i);
}

// The sums of four vectors at once: one reduction tree shared by four query heads.
PW_AVX2 inline __m128 reduce4(__m256 a0, __m256 a1, __m256 a2, __m256 a3) {
  const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(a0, a1), _mm256_hadd_ps(a2, a3));
  return _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
}

// Scores of H query heads (q [H, dim]) against positions begin.. (n of them): scores [H, n]
// with row stride `stride`. Each key row is converted from half floats once for the H heads.
template <int H>
PW_AVX2 void scoreHeads(const float* q, int dim, const KvView& kv, int kvHead, int begin, int n,
                        float scale, float* scores, size_t stride) {
  KvRows keys(kv.keyBlocks, kv, kvHead, begin);
  for (int j = 0; j < n; ++j) {
    const uint16_t* k = keys.next();
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                     _mm256_setzero_ps()};
    for (int d = 0; d < dim; d += 8) {
      const __m256 key = loadHalves(k + d);
      for (int h = 0; h < H; ++h) {
        acc[h] = _mm256_fmadd_ps(_mm256_loadu_ps(q + h * dim + d), key, acc[h]);
      }
    }
    alignas(16) float sums[4];
    _mm_store_ps(sums, _mm_mul_ps(reduce4(acc[0], acc[1], acc[2], acc[3]), _mm_set1_ps(scale)));
    for (int h = 0; h < H; ++h) {
      scores[h * stride + j] = sums[h];
    }
  }
}

// out [H, dim] = sum over j of scores[h, j] * value row j for H heads: each value row is
// converted once for the H heads, C vectors of dimensions at a time (H * C accumulators).
template <int H, int C>
PW_AVX2 void accumulateValues(const float* scores, size_t stride, int n, int dim, int d,
                              const KvView& kv, int kvHead, int begin, float* out) {
  __m256 acc[H][C];
  for (int h = 0; h < H; ++h) {
    for (int c = 0; c < C; ++c) {
      acc[h][c] = _mm256_setzero_ps();
    }
  }
  KvRows values(kv.valueBlocks, kv, kvHead, begin);
  for (int j = 0; j < n; ++j) {
    const uint16_t* value = values.next() + d;
    __m256 row[C];
    for (int c = 0; c < C; ++c) {
      row[c] = loadHalves(value + 8 * c);
    }
    for (int h = 0; h < H; ++h) {
      const __m256 p = _mm256_broadcast_ss(scores + h * stride + j);
      for (int c = 0; c < C; ++c) {
        acc[h][c] = _mm256_fmadd_ps(p, row[c], acc[h][c]);
      }
    }
  }
  for (int h = 0; h < H; ++h) {
    for (int c = 0; c < C; ++c) {
      _mm256_storeu_ps(out + h * dim + d + 8 * c, acc[h][c]);
    }
  }
}

template <int H>
PW_AVX2 void attendHeads(const float* q, int dim, const KvView& kv, int kvHead, int begin, int n,
                         float scale, float* scores, float* out, float* maxes, float* totals) {
  scoreHeads<H>(q, dim, kv, kvHead, begin, n, scale, scores, n);
  for (int h = 0; h < H; ++h) {
    float* sh = scores + static_cast<size_t>(h) * n;  // [n]
    __m256 maxVector = _mm256_set1_ps(-INFINITY);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
      maxVector = _mm256_max_ps(maxVector, _mm256_loadu_ps(sh + j));
    }
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(maxVector), _mm256_extractf128_ps(maxVector, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    float maxScore = _mm_cvtss_f32(_mm_max_ss(m, _mm_movehdup_ps(m)));
    for (; j < n; ++j) {
      maxScore = std::max(maxScore, sh[j]);
    }
    const __m256 shift = _mm256_set1_ps(maxScore);
    __m256 totalVector = _mm256_setzero_ps();
    for (j = 0; j + 8 <= n; j += 8) {
      const __m256 e = exp256(_mm256_sub_ps(_mm256_loadu_ps(sh + j), shift));
      _mm256_storeu_ps(sh + j, e);
      totalVector = _mm256_add_ps(totalVector, e);
    }
    float total = horizontalSum(totalVector);
    for (; j < n; ++j) {
      sh[j] = std::exp(sh[j] - maxScore);
      total += sh[j];
    }
    maxes[h] = maxScore;
    totals[h] = total;
  }
  int d = 0;
  for (; d + 16 <= dim; d += 16) {
    accumulateValues<H, 2>(scores, n, n, dim, d, kv, kvHead, begin, out);
  }
  if (d < dim) {
    accumulateValues<H, 1>(scores, n, n, dim, d, kv, kvHead, begin, out);
  }
}

PW_AVX2 void attend(const float* q, int heads, int dim, const KvView& kv, int kvHead, int begin,
                    int end, float scale, float* scores, float* out, float* maxes, float* totals) {
  if (dim % 8 != 0) {
    attendRef(q, heads, dim, kv, kvHead, begin, end, scale, scores, out, maxes, totals);
    return;
  }
  const int n = end - begin;
  // Query heads four at a time, then the rest together.
  int h = 0;
  for (; h + 4 <= heads; h += 4) {
    attendHeads<4>(q + h * dim, dim, kv, kvHead, begin, n, scale,
                   scores + static_cast<size_t>(h) * n, out + h * dim, maxes + h, totals + h);
  }
  const size_t at = static_cast<size_t>(h) * n;
  switch (heads - h) {
    case 3:
      attendHeads<3>(q + h * dim, dim, kv, kvHead, begin, n, scale, scores + at, out + h * dim,
                     maxes + h, totals + h);
      break;
    case 2:
      attendHeads<2>(q + h * dim, dim, kv, kvHead, begin, n, scale, scores + at, out + h * dim,
                     maxes + h, totals + h);
      break;
    case 1:
      attendHeads<1>(q + h * dim, dim, kv, kvHead, begin, n, scale, scores + at, out + h * dim,
                     maxes + h, totals + h);
      break;
    default:
      break;
  }
}

PW_AVX2 void expShifted(const float* x, float shift, float scale, int n, float* out) {
  const __m256 shiftVector = _mm256_set1_ps(shift);
  const __m256 scaleVector = _mm256_set1_ps(scale);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(
        out + i,
        exp256(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + i), shiftVector), scaleVector)));
  }
  expShiftedRef(x + i, shift, scale, n - i, out + i);
}

// silu(g) * u with e = e^-|g| (never overflows): sigmoid(g) = 1 / (1 + e) for g >= 0 and
// e / (1 + e) below zero.
PW_AVX2 void siluMul(const float* gate, const float* up, int n, float* out) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 g = _mm256_loadu_ps(gate + i);
    const __m256 e = exp256(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_and_ps(g, signMask)));
    const __m256 numerator =
        _mm256_blendv_ps(e, one, _mm256_cmp_ps(g, _mm256_setzero_ps(), _CMP_GE_OQ));
    const __m256 sigmoid = _mm256_div_ps(numerator, _mm256_add_ps(one, e));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_mul_ps(g, sigmoid), _mm256_loadu_ps(up + i)));
  }
  siluMulRef(gate + i, up + i, n - i, out + i);
}

// Same rounding as quantizeQ8Ref (x * inverse to nearest even). Each vector of eight floats
// is split into its even and odd elements before narrowing; the in-lane packs then leave the
// evens of a 64-element block in the low lanes and the odds in the high ones.
PW_AVX2 void quantizeQ8(const float* x, int tokens, int cols, int groupSize, int8_t* q,
                        float* scales, float* sums) {
  const int groups = cols / groupSize;
  const __m256i evenOdd = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  for (int t = 0; t < tokens; ++t) {
    for (int g = 0; g < groups; ++g) {
      const float* xg = x + static_cast<size_t>(t) * cols + g * groupSize;  // [groupSize]
      __m256 amax = _mm256_setzero_ps();
      for (int i = 0; i < groupSize; i += 8) {
        amax = _mm256_max_ps(amax, _mm256_and_ps(_mm256_loadu_ps(xg + i), signMask));
      }
      __m128 m = _mm_max_ps(_mm256_castps256_ps128(amax), _mm256_extractf128_ps(amax, 1));
      m = _mm_max_ps(m, _mm_movehl_ps(m, m));
      m = _mm_max_ss(m, _mm_movehdup_ps(m));
      const float scale = _mm_cvtss_f32(m) / 127.0f;
      const __m256 inverse = _mm256_set1_ps(scale > 0.0f ? 1.0f / scale : 0.0f);
      scales[t * groups + g] = scale;
      __m256i qsum = _mm256_setzero_si256();
      int8_t* qg = q + static_cast<size_t>(t) * cols + g * groupSize;
      for (int block = 0; block < groupSize; block += 64) {
        __m256i v[8];  // [e0-3 | o0-3], [e4-7 | o4-7], ... as int32
        for (int i = 0; i < 8; ++i) {
          const __m256 scaled = _mm256_mul_ps(_mm256_loadu_ps(xg + block + 8 * i), inverse);
          v[i] = _mm256_permutevar8x32_epi32(_mm256_cvtps_epi32(scaled), evenOdd);
          qsum = _mm256_add_epi32(qsum, v[i]);
        }
        // [e0-15 | o0-15] and [e16-31 | o16-31] as int8.
        const __m256i low =
            _mm256_packs_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
        const __m256i high =
            _mm256_packs_epi16(_mm256_packs_epi32(v[4], v[5]), _mm256_packs_epi32(v[6], v[7]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(qg + block),
                            _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(qg + block + 32),
                            _mm256_permute2x128_si256(low, high, 0x31));
      }
      __m128i total =
          _mm_add_epi32(_mm256_castsi256_si128(qsum), _mm256_extracti128_si256(qsum, 1));
      total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4e));
      total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xb1));
      sums[t * groups + g] = scale * static_cast<float>(_mm_cvtsi128_si32(total));
    }
  }
}

}  // namespace

KernelSet avx2KernelSet() {
  KernelSet set;
  set.name = "avx2";
  set.q8Matmul = q8MatmulAvx2Family;
  set.quantizeQ8 = quantizeQ8;
  set.dot = dot;
  set.axpy = axpy;
  set.attend = attend;
  set.siluMul = siluMul;
  set.expShifted = expShifted;
  set.toHalf = toHalf;
  return set;
}

}  // namespace penwhisk::runtime::kernels

#endif
