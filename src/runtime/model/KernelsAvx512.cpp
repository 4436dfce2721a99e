// AVX-512 kernels: VNNI integer dot products for one token and the attention kernel (several
// tokens' integer product is in KernelsAvx512Tokens.cpp). Compiled with per-function target
// attributes so the rest of the library runs on any x86-64.
#include "runtime/model/Kernels.h"
#include "runtime/model/KernelsX86.h"

#if defined(__x86_64__)

// GCC 12 reports its own _mm512_undefined_* placeholders as uninitialized.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace penwhisk::runtime::kernels {

namespace {

// n scale-type values to float: out [n].
PW_AVX512 void scalesToFloatAvx512(const std::byte* source, DType type, int n, float* out) {
  int i = 0;
  if (type == DType::f16) {
    for (; i + 16 <= n; i += 16) {
      const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * i));
      _mm512_storeu_ps(out + i, _mm512_cvtph_ps(h));
    }
  } else if (type == DType::bf16) {
    for (; i + 16 <= n; i += 16) {
      const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * i));
      _mm512_storeu_ps(out + i,
                       _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16)));
    }
  }
  if (i < n) {
    toFloat(source + static_cast<size_t>(i) * dtypeSize(type), type, n - i, out + i);
  }
}

// 32 packed bytes (64 weights) as 64 unsigned bytes: low nibbles (even elements) then high.
PW_AVX512 inline __m512i unpackNibbles(const uint8_t* p) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i mask = _mm256_set1_epi8(0x0f);
  const __m256i lo = _mm256_and_si256(bytes, mask);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), mask);
  return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

PW_AVX512 float groupDot(const float* a, const float* b, int n) {
  __m512 acc = _mm512_setzero_ps();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    acc = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), acc);
  }
  float sum = _mm512_reduce_add_ps(acc);
  for (; i < n; ++i) {
    sum += a[i] * b[i];
  }
  return sum;
}

// How far ahead of the weight stream to prefetch, in groups of R rows: a single core pulls from
// memory far below the bus rate otherwise.
constexpr int kPrefetchGroups = 2;

// One token (decode) against R rows starting at r. Two 64-element blocks are taken per step:
// one 64-byte load holds both blocks' packed weights, and masking it gives the low nibbles of
// both blocks in one register and the high nibbles in another, with no shuffling of weights.
// The activations are rearranged to match once per step and shared by all R rows; lanes 0-7 of
// the dot product then belong to the first block, lanes 8-15 to the second.
//   blockScales [R, cols / 64]: weight scale * activation scale of each block's group
//   biasTerms   [R]: each row's biases against the activations' group sums
template <int R>
PW_AVX512 void q8SingleToken(const QuantMatrix& w, const Q8View& x, int r, const float* blockScales,
                             const float* biasTerms, float* y) {
  const int blocks = w.cols / 64;
  const __m512i mask = _mm512_set1_epi8(0x0f);
  const __m512i halves = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  const uint8_t* rows[R];
  __m512 acc[R];
  for (int i = 0; i < R; ++i) {
    rows[i] = w.row(r + i);
    acc[i] = _mm512_setzero_ps();
  }
  // The R rows are contiguous: fetching the same place kPrefetchGroups row groups ahead covers
  // every line of the stream once, well before it is needed.
  const size_t ahead = static_cast<size_t>(kPrefetchGroups) * R * (w.cols / 2);
  int block = 0;
  for (; block + 2 <= blocks; block += 2) {
    const __m512i xa = _mm512_loadu_si512(x.q + block * 64);
    const __m512i xb = _mm512_loadu_si512(x.q + block * 64 + 64);
    const __m512i xEven = _mm512_shuffle_i64x2(xa, xb, 0x44);
    const __m512i xOdd = _mm512_shuffle_i64x2(xa, xb, 0xee);
    for (int i = 0; i < R; ++i) {
      const uint8_t* p = rows[i] + block * 32;
      _mm_prefetch(reinterpret_cast<const char*>(p) + ahead, _MM_HINT_T0);
      const __m512i bytes = _mm512_loadu_si512(p);
      const __m512i lo = _mm512_and_si512(bytes, mask);
      const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), mask);
      __m512i isum = _mm512_dpbusd_epi32(_mm512_setzero_si512(), lo, xEven);
      isum = _mm512_dpbusd_epi32(isum, hi, xOdd);
      const __m128i pair =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blockScales + i * blocks + block));
      const __m512 scale =
          _mm512_permutexvar_ps(halves, _mm512_castps128_ps512(_mm_castsi128_ps(pair)));
      acc[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(isum), scale, acc[i]);
    }
  }
  if (block < blocks) {
    const __m512i xv = _mm512_loadu_si512(x.q + block * 64);
    for (int i = 0; i < R; ++i) {
      const __m512i isum =
          _mm512_dpbusd_epi32(_mm512_setzero_si512(), unpackNibbles(rows[i] + block * 32), xv);
      acc[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(isum),
                               _mm512_set1_ps(blockScales[i * blocks + block]), acc[i]);
    }
  }
  for (int i = 0; i < R; ++i) {
    y[r + i] = _mm512_reduce_add_ps(acc[i]) + biasTerms[i];
  }
}

// Elements i..i+count-1 (count <= 16) of a scale-type array as floats, zero in the lanes above.
// Inline: a decode step converts a few scales per row, too few to pay for a call.
PW_AVX512 inline __m512 loadScales(const std::byte* source, DType type, int i, int count) {
  const __mmask16 mask =
      count >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << count) - 1);
  switch (type) {
    case DType::f16:
      return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, source + 2 * i));
    case DType::bf16:
      return _mm512_castsi512_ps(_mm512_slli_epi32(
          _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(mask, source + 2 * i)), 16));
    default:
      return _mm512_maskz_loadu_ps(mask, reinterpret_cast<const float*>(source) + i);
  }
}

PW_AVX512 inline __mmask16 tailMask(int count) {
  return count >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << count) - 1);
}

PW_AVX512 void q8MatmulSingleToken(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                                   int rowEnd) {
  constexpr int kRows = 4;
  const int groups = w.groups();
  const int blocks = w.cols / 64;
  const int blocksPerGroup = w.groupSize / 64;
  // Reused between calls: a decode step makes hundreds of these calls per thread.
  thread_local std::vector<float> scratch;
  scratch.resize(static_cast<size_t>(blocks) * (kRows + 1) + groups + kRows);
  float* activationScales = scratch.data();         // [blocks]
  float* blockScales = activationScales + blocks;   // [kRows, blocks]
  float* rowScales = blockScales + kRows * blocks;  // [groups]
  float* biasTerms = rowScales + groups;            // [kRows]
  for (int g = 0; g < groups; ++g) {
    std::fill_n(activationScales + g * blocksPerGroup, blocksPerGroup, x.scales[g]);
  }
  const size_t scaleRowBytes = static_cast<size_t>(groups) * dtypeSize(w.scaleType);
  for (int r = rowBegin; r < rowEnd; r += kRows) {
    const int rows = std::min(kRows, rowEnd - r);
    for (int i = 0; i < rows; ++i) {
      const std::byte* scales = w.scales + static_cast<size_t>(r + i) * scaleRowBytes;
      const std::byte* biases = w.biases + static_cast<size_t>(r + i) * scaleRowBytes;
      float* b = blockScales + i * blocks;
      if (blocksPerGroup == 1) {
        for (int k = 0; k < blocks; k += 16) {
          const __mmask16 mask = tailMask(blocks - k);
          _mm512_mask_storeu_ps(b + k, mask,
                                _mm512_mul_ps(loadScales(scales, w.scaleType, k, blocks - k),
                                              _mm512_maskz_loadu_ps(mask, activationScales + k)));
        }
      } else {
        scalesToFloatAvx512(scales, w.scaleType, groups, rowScales);
        for (int g = 0; g < groups; ++g) {
          for (int k = g * blocksPerGroup; k < (g + 1) * blocksPerGroup; ++k) {
            b[k] = rowScales[g] * activationScales[k];
          }
        }
      }
      __m512 bias = _mm512_setzero_ps();
      for (int g = 0; g < groups; g += 16) {
        bias = _mm512_fmadd_ps(loadScales(biases, w.scaleType, g, groups - g),
                               _mm512_maskz_loadu_ps(tailMask(groups - g), x.sums + g), bias);
      }
      biasTerms[i] = _mm512_reduce_add_ps(bias);
    }
    switch (rows) {
      case 4:
        q8SingleToken<4>(w, x, r, blockScales, biasTerms, y);
        break;
      case 3:
        q8SingleToken<3>(w, x, r, blockScales, biasTerms, y);
        break;
      case 2:
        q8SingleToken<2>(w, x, r, blockScales, biasTerms, y);
        break;
      default:
        q8SingleToken<1>(w, x, r, blockScales, biasTerms, y);
        break;
    }
  }
}

PW_AVX512 void q8Matmul(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin, int rowEnd) {
  if (x.tokens == 1) {
    q8MatmulSingleToken(w, x, y, rowBegin, rowEnd);
    return;
  }
  q8MatmulTokensAvx512(w, x, y, rowBegin, rowEnd);
}

// Same rounding as quantizeQ8Ref (x * inverse to nearest even), vectorised; the even/odd split
// of each 64-element block is done on the floats before narrowing.
PW_AVX512 void quantizeQ8(const float* x, int tokens, int cols, int groupSize, int8_t* q,
                          float* scales, float* sums) {
  const int groups = cols / groupSize;
  const __m512i evenIndex =
      _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i oddIndex =
      _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512 signMask = _mm512_castsi512_ps(_mm512_set1_epi32(0x7fffffff));
  for (int t = 0; t < tokens; ++t) {
    for (int g = 0; g < groups; ++g) {
      const float* xg = x + static_cast<size_t>(t) * cols + g * groupSize;  // [groupSize]
      __m512 amax = _mm512_setzero_ps();
      for (int i = 0; i < groupSize; i += 16) {
        amax = _mm512_max_ps(amax, _mm512_and_ps(_mm512_loadu_ps(xg + i), signMask));
      }
      const float scale = _mm512_reduce_max_ps(amax) / 127.0f;
      const __m512 inverse = _mm512_set1_ps(scale > 0.0f ? 1.0f / scale : 0.0f);
      scales[t * groups + g] = scale;
      __m512i qsum = _mm512_setzero_si512();
      int8_t* qg = q + static_cast<size_t>(t) * cols + g * groupSize;
      for (int block = 0; block < groupSize; block += 64) {
        const float* b = xg + block;
        const __m512 x0 = _mm512_loadu_ps(b), x1 = _mm512_loadu_ps(b + 16);
        const __m512 x2 = _mm512_loadu_ps(b + 32), x3 = _mm512_loadu_ps(b + 48);
        const __m512 parts[4] = {
            _mm512_permutex2var_ps(x0, evenIndex, x1), _mm512_permutex2var_ps(x2, evenIndex, x3),
            _mm512_permutex2var_ps(x0, oddIndex, x1), _mm512_permutex2var_ps(x2, oddIndex, x3)};
        for (int p = 0; p < 4; ++p) {
          const __m512i rounded = _mm512_cvtps_epi32(_mm512_mul_ps(parts[p], inverse));
          qsum = _mm512_add_epi32(qsum, rounded);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(qg + block + 16 * p),
                           _mm512_cvtsepi32_epi8(rounded));
        }
      }
      sums[t * groups + g] = scale * static_cast<float>(_mm512_reduce_add_epi32(qsum));
    }
  }
}

PW_AVX512 float dot(const float* a, const float* b, int n) {
  return groupDot(a, b, n);
}

PW_AVX512 void axpy(float a, const float* x, float* y, int n) {
  const __m512 av = _mm512_set1_ps(a);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    _mm512_storeu_ps(y + i, _mm512_fmadd_ps(av, _mm512_loadu_ps(x + i), _mm512_loadu_ps(y + i)));
  }
  for (; i < n; ++i) {
    y[i] += a * x[i];
  }
}

// e^x for x <= 0 (softmax after subtracting the maximum), relative error about 2e-7.
PW_AVX512 inline __m512 exp512(__m512 x) {
  x = _mm512_max_ps(x, _mm512_set1_ps(-87.0f));
  const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504f)),
                                        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
  r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
  __m512 p = _mm512_set1_ps(1.9875691500e-4f);
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
  p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
  return _mm512_scalef_ps(p, n);
}

// The sums of four vectors at once: one reduction tree shared by four query heads.
PW_AVX512 inline __m128 reduce4(__m512 a0, __m512 a1, __m512 a2, __m512 a3) {
  const __m256 h0 = _mm256_add_ps(_mm512_castps512_ps256(a0), _mm512_extractf32x8_ps(a0, 1));
  const __m256 h1 = _mm256_add_ps(_mm512_castps512_ps256(a1), _mm512_extractf32x8_ps(a1, 1));
  const __m256 h2 = _mm256_add_ps(_mm512_castps512_ps256(a2), _mm512_extractf32x8_ps(a2, 1));
  const __m256 h3 = _mm256_add_ps(_mm512_castps512_ps256(a3), _mm512_extractf32x8_ps(a3, 1));
  const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(h0, h1), _mm256_hadd_ps(h2, h3));
  return _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
}

// Sixteen half floats as floats.
PW_AVX512 inline __m512 loadHalves(const uint16_t* p) {
  return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// out [H, V * 16] = sum over j of scores[h, j] * value row j: each value row is loaded once for
// H query heads.
template <int V, int H>
PW_AVX512 void accumulateValues(const float* scores, int n, const KvView& kv, int kvHead, int begin,
                                float* out) {
  __m512 acc[H][V];
  for (int h = 0; h < H; ++h) {
    for (int v = 0; v < V; ++v) {
      acc[h][v] = _mm512_setzero_ps();
    }
  }
  KvRows values(kv.valueBlocks, kv, kvHead, begin);
  for (int j = 0; j < n; ++j) {
    const uint16_t* value = values.next();
    __m512 row[V];
    for (int v = 0; v < V; ++v) {
      row[v] = loadHalves(value + v * 16);
    }
    for (int h = 0; h < H; ++h) {
      const __m512 p = _mm512_set1_ps(scores[static_cast<size_t>(h) * n + j]);
      for (int v = 0; v < V; ++v) {
        acc[h][v] = _mm512_fmadd_ps(p, row[v], acc[h][v]);
      }
    }
  }
  for (int h = 0; h < H; ++h) {
    for (int v = 0; v < V; ++v) {
      _mm512_storeu_ps(out + h * V * 16 + v * 16, acc[h][v]);
    }
  }
}

// Heads in groups that keep every accumulator in a register (H * V <= 16), the rest one by one.
template <int V>
PW_AVX512 void accumulateValuesAllHeads(const float* scores, int heads, int n, const KvView& kv,
                                        int kvHead, int begin, float* out) {
  constexpr int kGroup = V >= 16 ? 1 : (16 / V > 4 ? 4 : 16 / V);
  int h = 0;
  for (; h + kGroup <= heads; h += kGroup) {
    accumulateValues<V, kGroup>(scores + static_cast<size_t>(h) * n, n, kv, kvHead, begin,
                                out + h * V * 16);
  }
  for (; h < heads; ++h) {
    accumulateValues<V, 1>(scores + static_cast<size_t>(h) * n, n, kv, kvHead, begin,
                           out + h * V * 16);
  }
}

PW_AVX512 void attend(const float* q, int heads, int dim, const KvView& kv, int kvHead, int begin,
                      int end, float scale, float* scores, float* out, float* maxes,
                      float* totals) {
  if (dim % 16 != 0 || dim > 256) {
    attendRef(q, heads, dim, kv, kvHead, begin, end, scale, scores, out, maxes, totals);
    return;
  }
  const int n = end - begin;
  const int vectors = dim / 16;
  // Scores of four heads per pass over the keys: each key row is loaded once for all four.
  int h0 = 0;
  for (; h0 + 4 <= heads; h0 += 4) {
    const float* qh = q + h0 * dim;  // [4, dim]
    KvRows keys(kv.keyBlocks, kv, kvHead, begin);
    for (int j = 0; j < n; ++j) {
      const uint16_t* k = keys.next();
      const __m512 k0 = loadHalves(k);
      __m512 acc[4];
      for (int h = 0; h < 4; ++h) {
        acc[h] = _mm512_mul_ps(_mm512_loadu_ps(qh + h * dim), k0);
      }
      for (int v = 1; v < vectors; ++v) {
        const __m512 kv16 = loadHalves(k + v * 16);
        for (int h = 0; h < 4; ++h) {
          acc[h] = _mm512_fmadd_ps(_mm512_loadu_ps(qh + h * dim + v * 16), kv16, acc[h]);
        }
      }
      alignas(16) float sums[4];
      _mm_store_ps(sums, _mm_mul_ps(reduce4(acc[0], acc[1], acc[2], acc[3]), _mm_set1_ps(scale)));
      for (int h = 0; h < 4; ++h) {
        scores[static_cast<size_t>(h0 + h) * n + j] = sums[h];
      }
    }
  }
  for (; h0 < heads; ++h0) {
    __m512 qh[16];
    for (int v = 0; v < vectors; ++v) {
      qh[v] = _mm512_mul_ps(_mm512_loadu_ps(q + h0 * dim + v * 16), _mm512_set1_ps(scale));
    }
    KvRows keys(kv.keyBlocks, kv, kvHead, begin);
    for (int j = 0; j < n; ++j) {
      const uint16_t* k = keys.next();
      __m512 acc = _mm512_mul_ps(qh[0], loadHalves(k));
      for (int v = 1; v < vectors; ++v) {
        acc = _mm512_fmadd_ps(qh[v], loadHalves(k + v * 16), acc);
      }
      scores[static_cast<size_t>(h0) * n + j] = _mm512_reduce_add_ps(acc);
    }
  }
  for (int h = 0; h < heads; ++h) {
    float* sh = scores + static_cast<size_t>(h) * n;  // [n]
    __m512 maxVector = _mm512_set1_ps(-INFINITY);
    int j = 0;
    for (; j + 16 <= n; j += 16) {
      maxVector = _mm512_max_ps(maxVector, _mm512_loadu_ps(sh + j));
    }
    float maxScore = _mm512_reduce_max_ps(maxVector);
    for (; j < n; ++j) {
      maxScore = std::max(maxScore, sh[j]);
    }
    maxVector = _mm512_set1_ps(maxScore);
    __m512 totalVector = _mm512_setzero_ps();
    j = 0;
    for (; j + 16 <= n; j += 16) {
      const __m512 e = exp512(_mm512_sub_ps(_mm512_loadu_ps(sh + j), maxVector));
      _mm512_storeu_ps(sh + j, e);
      totalVector = _mm512_add_ps(totalVector, e);
    }
    if (j < n) {
      const __mmask16 mask = static_cast<__mmask16>((1u << (n - j)) - 1);
      const __m512 e = exp512(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, sh + j), maxVector));
      _mm512_mask_storeu_ps(sh + j, mask, e);
      totalVector = _mm512_add_ps(totalVector, _mm512_maskz_mov_ps(mask, e));
    }
    maxes[h] = maxScore;
    totals[h] = _mm512_reduce_add_ps(totalVector);
  }
  switch (vectors) {
    case 1:
      accumulateValuesAllHeads<1>(scores, heads, n, kv, kvHead, begin, out);
      break;
    case 2:
      accumulateValuesAllHeads<2>(scores, heads, n, kv, kvHead, begin, out);
      break;
    case 4:
      accumulateValuesAllHeads<4>(scores, heads, n, kv, kvHead, begin, out);
      break;
    case 8:
      accumulateValuesAllHeads<8>(scores, heads, n, kv, kvHead, begin, out);
      break;
    default:
      for (int h = 0; h < heads; ++h) {
        const float* sh = scores + static_cast<size_t>(h) * n;
        float* oh = out + h * dim;
        std::fill(oh, oh + dim, 0.0f);
        KvRows values(kv.valueBlocks, kv, kvHead, begin);
        for (int j = 0; j < n; ++j) {
          const uint16_t* value = values.next();
          const __m512 p = _mm512_set1_ps(sh[j]);
          for (int v = 0; v < vectors; ++v) {
            _mm512_storeu_ps(oh + v * 16, _mm512_fmadd_ps(p, loadHalves(value + v * 16),
                                                          _mm512_loadu_ps(oh + v * 16)));
          }
        }
      }
      break;
  }
}

PW_AVX512 void toHalf(const float* x, int n, uint16_t* out) {
  const __m512 limit = _mm512_set1_ps(kLargestHalf);
  for (int i = 0; i < n; i += 16) {
    const __mmask16 mask =
        n - i >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << (n - i)) - 1);
    const __m512 v = _mm512_min_ps(_mm512_max_ps(_mm512_maskz_loadu_ps(mask, x + i),
                                                 _mm512_sub_ps(_mm512_setzero_ps(), limit)),
                                   limit);
    _mm256_mask_storeu_epi16(out + i, mask,
                             _mm512_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  }
}

PW_AVX512 void expShifted(const float* x, float shift, float scale, int n, float* out) {
  const __m512 shiftVector = _mm512_set1_ps(shift);
  const __m512 scaleVector = _mm512_set1_ps(scale);
  for (int i = 0; i < n; i += 16) {
    const __mmask16 mask =
        n - i >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << (n - i)) - 1);
    const __m512 v = _mm512_maskz_loadu_ps(mask, x + i);
    _mm512_mask_storeu_ps(out + i, mask,
                          exp512(_mm512_mul_ps(_mm512_sub_ps(v, shiftVector), scaleVector)));
  }
}

// silu(g) * u with e = e^-|g| (never overflows): sigmoid(g) = 1 / (1 + e) for g >= 0 and
// e / (1 + e) below zero.
PW_AVX512 void siluMul(const float* gate, const float* up, int n, float* out) {
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 signMask = _mm512_castsi512_ps(_mm512_set1_epi32(0x7fffffff));
  for (int i = 0; i < n; i += 16) {
    const __mmask16 mask =
        n - i >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << (n - i)) - 1);
    const __m512 g = _mm512_maskz_loadu_ps(mask, gate + i);
    const __m512 e = exp512(_mm512_sub_ps(_mm512_setzero_ps(), _mm512_and_ps(g, signMask)));
    const __m512 numerator =
        _mm512_mask_blend_ps(_mm512_cmp_ps_mask(g, _mm512_setzero_ps(), _CMP_GE_OQ), e, one);
    const __m512 sigmoid = _mm512_div_ps(numerator, _mm512_add_ps(one, e));
    _mm512_mask_storeu_ps(
        out + i, mask,
        _mm512_mul_ps(_mm512_mul_ps(g, sigmoid), _mm512_maskz_loadu_ps(mask, up + i)));
  }
}

}  // namespace

KernelSet avx512KernelSet() {
  KernelSet set;
  set.name = "avx512";
  set.q8Matmul = q8Matmul;
  set.dot = dot;
  set.axpy = axpy;
  set.attend = attend;
  set.siluMul = siluMul;
  set.expShifted = expShifted;
  set.toHalf = toHalf;
  set.quantizeQ8 = quantizeQ8;
  return set;
}

}  // namespace penwhisk::runtime::kernels

#endif
