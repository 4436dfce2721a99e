// AVX2 + FMA kernels: integer dot products of 4-bit weights with int8 activations through
// maddubs, for CPUs without AVX-512. Per-function target attributes keep the rest of the library
// runnable on any x86-64.
#include "runtime/model/Kernels.h"
#include "runtime/model/KernelsX86.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#define PW_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace penwhisk::runtime::kernels {

namespace {

PW_AVX2 inline float horizontalSum(__m256 v) {
  const __m128 low = _mm256_castps256_ps128(v);
  const __m128 high = _mm256_extractf128_ps(v, 1);
  __m128 sum = _mm_add_ps(low, high);
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
  return _mm_cvtss_f32(sum);
}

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

// n scale-type values to float: out [n].
PW_AVX2 void scalesToFloat(const std::byte* source, DType type, int n, float* out) {
  int i = 0;
  if (type == DType::f16) {
    for (; i + 8 <= n; i += 8) {
      const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
      _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
    }
  } else if (type == DType::bf16) {
    for (; i + 8 <= n; i += 8) {
      const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
      _mm256_storeu_ps(out + i,
                       _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16)));
    }
  }
  if (i < n) {
    toFloat(source + static_cast<size_t>(i) * dtypeSize(type), type, n - i, out + i);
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

PW_AVX2 void attend(const float* q, int heads, int dim, const KvView& kv, int kvHead, int begin,
                    int end, float scale, float* scores, float* out, float* maxes, float* totals) {
  if (dim % 8 != 0 || dim > 128) {
    attendRef(q, heads, dim, kv, kvHead, begin, end, scale, scores, out, maxes, totals);
    return;
  }
  const int n = end - begin;
  const int vectors = dim / 8;
  for (int h = 0; h < heads; ++h) {
    __m256 qh[16];
    for (int v = 0; v < vectors; ++v) {
      qh[v] = _mm256_mul_ps(_mm256_loadu_ps(q + h * dim + v * 8), _mm256_set1_ps(scale));
    }
    float* sh = scores + static_cast<size_t>(h) * n;  // [n]
    float maxScore = -INFINITY;
    KvRows keys(kv.keyBlocks, kv, kvHead, begin);
    for (int j = 0; j < n; ++j) {
      const uint16_t* k = keys.next();
      __m256 acc = _mm256_mul_ps(qh[0], loadHalves(k));
      for (int v = 1; v < vectors; ++v) {
        acc = _mm256_fmadd_ps(qh[v], loadHalves(k + v * 8), acc);
      }
      sh[j] = horizontalSum(acc);
      maxScore = std::max(maxScore, sh[j]);
    }
    const __m256 maxVector = _mm256_set1_ps(maxScore);
    __m256 totalVector = _mm256_setzero_ps();
    int j = 0;
    for (; j + 8 <= n; j += 8) {
      const __m256 e = exp256(_mm256_sub_ps(_mm256_loadu_ps(sh + j), maxVector));
      _mm256_storeu_ps(sh + j, e);
      totalVector = _mm256_add_ps(totalVector, e);
    }
    float total = horizontalSum(totalVector);
    for (; j < n; ++j) {
      sh[j] = std::exp(sh[j] - maxScore);
      total += sh[j];
    }
    __m256 acc[16];
    for (int v = 0; v < vectors; ++v) {
      acc[v] = _mm256_setzero_ps();
    }
    KvRows values(kv.valueBlocks, kv, kvHead, begin);
    for (j = 0; j < n; ++j) {
      const uint16_t* value = values.next();
      const __m256 p = _mm256_set1_ps(sh[j]);
      for (int v = 0; v < vectors; ++v) {
        acc[v] = _mm256_fmadd_ps(p, loadHalves(value + v * 8), acc[v]);
      }
    }
    for (int v = 0; v < vectors; ++v) {
      _mm256_storeu_ps(out + h * dim + v * 8, acc[v]);
    }
    maxes[h] = maxScore;
    totals[h] = total;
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

// How far ahead of the weight stream to prefetch: a single core pulls from memory far below
// the bus rate otherwise.
constexpr int kPrefetchBytes = 2048;

// One row against NT tokens starting at t0.
template <int NT>
PW_AVX2 void q8Row(const QuantMatrix& w, const Q8View& x, int r, int t0, const float* scales,
                   const float* biases, float* y) {
  const int groups = w.groups();
  const uint8_t* packed = w.row(r);
  const __m256i mask = _mm256_set1_epi8(0x0f);
  const __m256i ones = _mm256_set1_epi16(1);
  __m256 acc[NT];
  for (int j = 0; j < NT; ++j) {
    acc[j] = _mm256_setzero_ps();
  }
  for (int g = 0; g < groups; ++g) {
    __m256i isum[NT];
    for (int j = 0; j < NT; ++j) {
      isum[j] = _mm256_setzero_si256();
    }
    for (int block = g * w.groupSize; block < (g + 1) * w.groupSize; block += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(packed + block / 2) + kPrefetchBytes, _MM_HINT_T0);
      const __m256i bytes =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + block / 2));
      const __m256i lo = _mm256_and_si256(bytes, mask);
      const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), mask);
      for (int j = 0; j < NT; ++j) {
        const int8_t* q = x.q + static_cast<size_t>(t0 + j) * x.cols + block;
        const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
        // |15 * 127 * 2| per pair and twice that per sum: well inside int16.
        const __m256i pairs =
            _mm256_add_epi16(_mm256_maddubs_epi16(lo, even), _mm256_maddubs_epi16(hi, odd));
        isum[j] = _mm256_add_epi32(isum[j], _mm256_madd_epi16(pairs, ones));
      }
    }
    for (int j = 0; j < NT; ++j) {
      const float scale = scales[g] * x.scales[(t0 + j) * groups + g];
      acc[j] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(isum[j]), _mm256_set1_ps(scale), acc[j]);
    }
  }
  for (int j = 0; j < NT; ++j) {
    y[static_cast<size_t>(t0 + j) * w.rows + r] =
        horizontalSum(acc[j]) + dot(biases, x.sums + (t0 + j) * groups, groups);
  }
}

PW_AVX2 void q8Matmul(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin, int rowEnd) {
  static constexpr Q8RowFn kRows[4] = {q8Row<1>, q8Row<2>, q8Row<3>, q8Row<4>};
  q8MatmulInTokenPasses(w, x, y, rowBegin, rowEnd, scalesToFloat, kRows);
}

}  // namespace

KernelSet avx2KernelSet() {
  KernelSet set;
  set.name = "avx2";
  set.q8Matmul = q8Matmul;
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
