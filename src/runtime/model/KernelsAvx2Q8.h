// The integer product of 4-bit weights with int8 activations on 256-bit vectors, in three
// variants from this one source: KernelsAvx2.cpp includes it with PW_Q8_VNNI 0 (VPMADDUBSW, every
// AVX2 CPU), KernelsAvx2Vnni.cpp with PW_Q8_VNNI 1 (AVX-VNNI's VPDPBUSD) and
// KernelsAvx512Tokens.cpp with PW_Q8_VNNI 2 (the same instruction from AVX512_VNNI, on 256-bit
// vectors through AVX512VL). Each defines PW_Q8_TARGET, the target attribute of every function
// here, so each variant is compiled for its own instructions only. Everything lands in the
// includer's anonymous namespace; it provides q8MatmulAvx2Family (a Q8MatmulFn).
#if !defined(PW_Q8_TARGET) || !defined(PW_Q8_VNNI)
#error "define PW_Q8_TARGET and PW_Q8_VNNI before including KernelsAvx2Q8.h"
#endif

#if PW_Q8_VNNI == 1
#define PW_Q8_DPBUSD _mm256_dpbusd_avx_epi32
#elif PW_Q8_VNNI == 2
#define PW_Q8_DPBUSD _mm256_dpbusd_epi32
#endif

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/model/Kernels.h"

namespace penwhisk::runtime::kernels {
namespace {

// Lanes below count (0..8) set.
PW_Q8_TARGET inline __m256i tailMask(int count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// count (<= 8) floats from p, zeros above.
PW_Q8_TARGET inline __m256 loadFloats(const float* p, int count) {
  return count >= 8 ? _mm256_loadu_ps(p) : _mm256_maskload_ps(p, tailMask(count));
}

PW_Q8_TARGET inline void storeFloats(float* p, __m256 v, int count) {
  if (count >= 8) {
    _mm256_storeu_ps(p, v);
  } else {
    _mm256_maskstore_ps(p, tailMask(count), v);
  }
}

// count (<= 8) scale-type values (F32, F16 or BF16) from source[i..] as floats, zeros above.
PW_Q8_TARGET inline __m256 loadScales8(const std::byte* source, DType type, int i, int count) {
  if (type == DType::f32) {
    return loadFloats(reinterpret_cast<const float*>(source) + i, count);
  }
  const std::byte* p = source + static_cast<size_t>(i) * 2;
  if (count < 8) {
    alignas(32) float values[8] = {};
    toFloat(p, type, static_cast<size_t>(count), values);
    return _mm256_load_ps(values);
  }
  const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (type == DType::f16) {
    return _mm256_cvtph_ps(bits);
  }
  return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(bits), 16));
}

// Eight int32 partial sums of one 64-element block: the low nibbles (lo) against the even
// activations, the high nibbles (hi) against the odd ones.
PW_Q8_TARGET inline __m256i blockDot(__m256i lo, __m256i hi, __m256i even, __m256i odd) {
#if PW_Q8_VNNI
  return PW_Q8_DPBUSD(PW_Q8_DPBUSD(_mm256_setzero_si256(), lo, even), hi, odd);
#else
  // |15 * 127 * 2| per pair and twice that per sum: well inside int16.
  const __m256i pairs =
      _mm256_add_epi16(_mm256_maddubs_epi16(lo, even), _mm256_maddubs_epi16(hi, odd));
  return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
#endif
}

// One block against four tokens (token j's activations of the block at q + j * stride), reduced
// to [t0 t1 t2 t3 | t0 t1 t2 t3]: each half holds part of every token's sum. Reducing before the
// conversion to float takes one conversion and one multiply-add per group for four tokens.
PW_Q8_TARGET inline __m256i blockDotFourTokens(__m256i lo, __m256i hi, const int8_t* q,
                                               size_t stride) {
#if PW_Q8_VNNI
  __m256i sums[4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const auto* p = reinterpret_cast<const __m256i*>(q + j * stride);
    sums[j] = blockDot(lo, hi, _mm256_loadu_si256(p), _mm256_loadu_si256(p + 1));
  }
  return _mm256_hadd_epi32(_mm256_hadd_epi32(sums[0], sums[1]),
                           _mm256_hadd_epi32(sums[2], sums[3]));
#else
  __m256i pairs[4];  // int16, |x| <= 7620
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const auto* p = reinterpret_cast<const __m256i*>(q + j * stride);
    pairs[j] = _mm256_add_epi16(_mm256_maddubs_epi16(lo, _mm256_loadu_si256(p)),
                                _mm256_maddubs_epi16(hi, _mm256_loadu_si256(p + 1)));
  }
  // Adjacent sums of two tokens' pairs still fit int16 (<= 15240); madd widens them to
  // [a a b b | a a b b] and the last horizontal add gives [t0 t1 t2 t3 | t0 t1 t2 t3].
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i first = _mm256_madd_epi16(_mm256_hadd_epi16(pairs[0], pairs[1]), ones);
  const __m256i second = _mm256_madd_epi16(_mm256_hadd_epi16(pairs[2], pairs[3]), ones);
  return _mm256_hadd_epi32(first, second);
#endif
}

PW_Q8_TARGET inline float horizontalSum(__m256 v) {
  __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
  return _mm_cvtss_f32(sum);
}

PW_Q8_TARGET inline void unpackNibbles(const uint8_t* p, __m256i& lo, __m256i& hi) {
  const __m256i mask = _mm256_set1_epi8(0x0f);
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  lo = _mm256_and_si256(bytes, mask);
  hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), mask);
}

// How far ahead of the weight stream to prefetch, in groups of R rows: a single core pulls from
// memory far below the bus rate otherwise.
constexpr int kPrefetchRowGroups = 2;

// One token (decode) against R consecutive rows (packed: the first one's bytes, rowBytes
// apart); every block's activations are loaded once for the R rows. Kept out of line: inlined
// into its caller, it shares the registers with the setup and spills in the hot loop.
//   blockScales [R, cols / 64]: weight scale * activation scale of each block's group
//   sums [R]: the rows' dot products without the biases' term
template <int R>
PW_Q8_TARGET __attribute__((noinline)) void rowsTimesOneToken(const uint8_t* packed,
                                                              size_t rowBytes, int blocks,
                                                              const int8_t* q,
                                                              const float* blockScales,
                                                              float* sums) {
  __m256 acc[R];
#pragma GCC unroll 8
  for (int i = 0; i < R; ++i) {
    acc[i] = _mm256_setzero_ps();
  }
  // The R rows are contiguous: fetching the same place kPrefetchRowGroups row groups ahead
  // covers every line of the stream once (two blocks fill a line), well before it is needed.
  const size_t ahead = static_cast<size_t>(kPrefetchRowGroups) * R * rowBytes;
  const auto step = [&](int block, bool prefetch) PW_Q8_TARGET __attribute__((always_inline)) {
    const auto* xq = reinterpret_cast<const __m256i*>(q + block * 64);
    const __m256i even = _mm256_loadu_si256(xq);
    const __m256i odd = _mm256_loadu_si256(xq + 1);
#pragma GCC unroll 8
    for (int i = 0; i < R; ++i) {
      const uint8_t* p = packed + block * 32 + i * rowBytes;
      if (prefetch) {
        _mm_prefetch(reinterpret_cast<const char*>(p) + ahead, _MM_HINT_T0);
      }
      __m256i lo, hi;
      unpackNibbles(p, lo, hi);
      acc[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(blockDot(lo, hi, even, odd)),
                               _mm256_broadcast_ss(blockScales + i * blocks + block), acc[i]);
    }
  };
  int block = 0;
  for (; block + 2 <= blocks; block += 2) {  // two blocks fill a 64-byte line
    step(block, true);
    step(block + 1, false);
  }
  if (block < blocks) {
    step(block, true);
  }
#pragma GCC unroll 8
  for (int i = 0; i < R; ++i) {
    sums[i] = horizontalSum(acc[i]);
  }
}

PW_Q8_TARGET void q8MatmulOneToken(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                                   int rowEnd) {
  constexpr int kRows = 4;
  const int groups = w.groups();
  const int blocks = w.cols / 64;
  const int blocksPerGroup = w.groupSize / 64;
  const size_t rowBytes = static_cast<size_t>(w.cols) / 2;
  // Reused between calls: a decode step makes hundreds of these calls per thread.
  thread_local std::vector<float> scratch;
  scratch.resize(static_cast<size_t>(blocks) * kRows + groups);
  float* blockScales = scratch.data();                // [kRows, blocks]
  float* groupScales = blockScales + kRows * blocks;  // [groups]
  const size_t scaleRowBytes = static_cast<size_t>(groups) * (w.scaleType == DType::f32 ? 4 : 2);
  for (int r = rowBegin; r < rowEnd; r += kRows) {
    const int rows = std::min(kRows, rowEnd - r);
    float biasTerms[kRows], sums[kRows];
    for (int i = 0; i < rows; ++i) {
      const std::byte* scales = w.scales + static_cast<size_t>(r + i) * scaleRowBytes;
      const std::byte* biases = w.biases + static_cast<size_t>(r + i) * scaleRowBytes;
      // With one block per group (group size 64) the group's scale is the block's.
      float* products = blocksPerGroup == 1 ? blockScales + i * blocks : groupScales;
      __m256 bias = _mm256_setzero_ps();
      for (int g = 0; g < groups; g += 8) {
        const int count = groups - g;
        storeFloats(products + g,
                    _mm256_mul_ps(loadScales8(scales, w.scaleType, g, count),
                                  loadFloats(x.scales + g, count)),
                    count);
        bias = _mm256_fmadd_ps(loadScales8(biases, w.scaleType, g, count),
                               loadFloats(x.sums + g, count), bias);
      }
      if (blocksPerGroup > 1) {
        float* row = blockScales + i * blocks;
        for (int g = 0; g < groups; ++g) {
          std::fill_n(row + g * blocksPerGroup, blocksPerGroup, groupScales[g]);
        }
      }
      biasTerms[i] = horizontalSum(bias);
    }
    const uint8_t* packed = w.row(r);
    switch (rows) {
      case 4:
        rowsTimesOneToken<4>(packed, rowBytes, blocks, x.q, blockScales, sums);
        break;
      case 3:
        rowsTimesOneToken<3>(packed, rowBytes, blocks, x.q, blockScales, sums);
        break;
      case 2:
        rowsTimesOneToken<2>(packed, rowBytes, blocks, x.q, blockScales, sums);
        break;
      default:
        rowsTimesOneToken<1>(packed, rowBytes, blocks, x.q, blockScales, sums);
        break;
    }
    for (int i = 0; i < rows; ++i) {
      y[r + i] = sums[i] + biasTerms[i];
    }
  }
}

// One row against four tokens, token j's activations at q + j * stride (kOneBlock: the group
// size is 64, one block per group). Kept out of line for the registers, as rowsTimesOneToken.
//   scales, biases [groups]: the row's
//   tokenScales [groups, 8]: the four tokens' activation scales of each group, twice
//   tokenSums   [groups, 8]: the four tokens' group sums, then four zeros
// Returns the four tokens' results.
template <bool kOneBlock>
PW_Q8_TARGET __attribute__((noinline)) __m128 rowTimesFourTokens(
    const uint8_t* packed, int groups, int blocksPerGroup, const int8_t* q, size_t stride,
    const float* scales, const float* biases, const float* tokenScales, const float* tokenSums) {
  __m256 acc = _mm256_setzero_ps();
  __m256 biasAcc = _mm256_setzero_ps();  // a second chain: one would wait on the other
  for (int g = 0; g < groups; ++g) {
    __m256i lo, hi;
    unpackNibbles(packed, lo, hi);
    __m256i sums = blockDotFourTokens(lo, hi, q, stride);
    packed += 32;
    q += 64;
    if constexpr (!kOneBlock) {
      for (int block = 1; block < blocksPerGroup; ++block, packed += 32, q += 64) {
        unpackNibbles(packed, lo, hi);
        sums = _mm256_add_epi32(sums, blockDotFourTokens(lo, hi, q, stride));
      }
    }
    const __m256 scale =
        _mm256_mul_ps(_mm256_broadcast_ss(scales + g), _mm256_loadu_ps(tokenScales + 8 * g));
    acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums), scale, acc);
    biasAcc = _mm256_fmadd_ps(_mm256_broadcast_ss(biases + g), _mm256_loadu_ps(tokenSums + 8 * g),
                              biasAcc);
  }
  acc = _mm256_add_ps(acc, biasAcc);
  return _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
}

// Packed weight bytes per block of rows that meets every group of four tokens in turn: the
// block stays in the core's cache while the four tokens' activations (in L1) meet each row.
constexpr size_t kRowBlockBytes = 64 * 1024;

PW_Q8_TARGET void q8MatmulTokens(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                                 int rowEnd) {
  const int groups = w.groups();
  const int blocksPerGroup = w.groupSize / 64;
  const size_t stride = static_cast<size_t>(x.cols);
  const int blockRows =
      std::max<int>(4, static_cast<int>(kRowBlockBytes / (static_cast<size_t>(w.cols) / 2)));
  thread_local std::vector<float> scratch;
  scratch.resize(static_cast<size_t>(2 * blockRows + 16) * groups);
  float* tokenScales = scratch.data();                // [groups, 8]
  float* tokenSums = tokenScales + 8 * groups;        // [groups, 8]
  float* rowScales = tokenSums + 8 * groups;          // [blockRows, groups]
  float* rowBiases = rowScales + blockRows * groups;  // [blockRows, groups]
  // The last tokens when fewer than four are left, zeros after them.
  thread_local std::vector<int8_t> padded;  // [4, cols]
  for (int r0 = rowBegin; r0 < rowEnd; r0 += blockRows) {
    const int rows = std::min(blockRows, rowEnd - r0);
    for (int i = 0; i < rows; ++i) {
      w.rowScales(r0 + i, rowScales + i * groups);
      w.rowBiases(r0 + i, rowBiases + i * groups);
    }
    for (int t = 0; t < x.tokens; t += 4) {
      const int count = std::min(4, x.tokens - t);
      const int8_t* q = x.q + static_cast<size_t>(t) * stride;
      if (count < 4) {
        padded.assign(4 * stride, 0);
        std::copy_n(q, count * stride, padded.data());
        q = padded.data();
      }
      for (int g = 0; g < groups; ++g) {
        for (int j = 0; j < 4; ++j) {
          const float scale = j < count ? x.scales[(t + j) * groups + g] : 0.0f;
          tokenScales[8 * g + j] = scale;
          tokenScales[8 * g + 4 + j] = scale;
          tokenSums[8 * g + j] = j < count ? x.sums[(t + j) * groups + g] : 0.0f;
          tokenSums[8 * g + 4 + j] = 0.0f;
        }
      }
      for (int i = 0; i < rows; ++i) {
        alignas(16) float out[4];
        const auto row = blocksPerGroup == 1 ? rowTimesFourTokens<true> : rowTimesFourTokens<false>;
        _mm_store_ps(out,
                     row(w.row(r0 + i), groups, blocksPerGroup, q, stride, rowScales + i * groups,
                         rowBiases + i * groups, tokenScales, tokenSums));
        for (int j = 0; j < count; ++j) {
          y[static_cast<size_t>(t + j) * w.rows + r0 + i] = out[j];
        }
      }
    }
  }
}

// ---- Many tokens: a tiled integer matrix product over unpacked weight panels ----
//
// Prefill is bound by arithmetic, not by reading the weights: every weight meets hundreds of
// tokens. So the 4-bit weights of a few rows are unpacked once into an int8 panel that stays in
// the core's cache, laid out so that one vector holds four consecutive weights of each of its
// rows, and every token's four matching activations are broadcast against it: one integer dot
// product per vector then does four multiply-adds for every row at once, with no horizontal
// sums. A tile of several tokens times two vectors of rows keeps its sums in registers, and
// each group's sums become float once, scaled by the row's and the token's scales.

// A panel of `panelRows` rows (a multiple of 8): for each step of four columns, panelRows
// four-byte words, the row's weights at the four activation positions of that step (positions
// follow the Q8 activations: inside a 64-column block the even columns first, then the odd
// ones, so step s < 8 holds low nibbles and step 8 + s high nibbles of packed bytes 4s..4s+3).
// Rows past `rows` are zero. scales and biases [groups, panelRows] get the rows' own, as float.
PW_Q8_TARGET void packPanel(const QuantMatrix& w, int firstRow, int rows, int panelRows,
                            int8_t* panel, float* scales, float* biases) {
  const int blocks = w.cols / 64;
  const int groups = w.groups();
  const size_t rowBytes = static_cast<size_t>(w.cols) / 2;
  const __m256i mask = _mm256_set1_epi8(0x0f);
  for (int r8 = 0; r8 < panelRows; r8 += 8) {
    const int present = std::clamp(rows - r8, 0, 8);
    for (int b = 0; b < blocks; ++b) {
      __m256i v[8];
      for (int i = 0; i < 8; ++i) {
        v[i] = i < present ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                 w.packed + (firstRow + r8 + i) * rowBytes + b * 32))
                           : _mm256_setzero_si256();
      }
      // Transpose the 8 rows x 8 words: d[s] then holds word s of each row.
      __m256i t[8], u[8], d[8];
      for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(v[i], v[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(v[i], v[i + 1]);
      }
      for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
      }
      for (int i = 0; i < 4; ++i) {
        d[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        d[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
      }
      int8_t* out = panel + (static_cast<size_t>(b) * 16 * panelRows + r8) * 4;
      for (int s = 0; s < 8; ++s) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + s * panelRows * 4),
                            _mm256_and_si256(d[s], mask));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (8 + s) * panelRows * 4),
                            _mm256_and_si256(_mm256_srli_epi16(d[s], 4), mask));
      }
    }
  }
  thread_local std::vector<float> row;
  row.resize(2 * static_cast<size_t>(groups));
  for (int i = 0; i < panelRows; ++i) {
    if (i < rows) {
      w.rowScales(firstRow + i, row.data());
      w.rowBiases(firstRow + i, row.data() + groups);
    } else {
      std::fill(row.begin(), row.end(), 0.0f);
    }
    for (int g = 0; g < groups; ++g) {
      scales[g * panelRows + i] = row[g];
      biases[g * panelRows + i] = row[groups + g];
    }
  }
}

// Four activations (one step) of a token, broadcast to every lane.
PW_Q8_TARGET inline __m256i broadcastStep(const int8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm256_set1_epi32(word);
}

// acc += the dot products of each lane's four weights with the four activations.
PW_Q8_TARGET inline __m256i stepDot(__m256i acc, __m256i weights, __m256i activations) {
#if PW_Q8_VNNI && defined(__GNUC__) && !defined(__clang__)
  // GCC 12 copies the accumulators of the intrinsic from register to register around every
  // instruction of the tile loop (a third of its instructions); written as asm, each
  // accumulator stays in its register.
#if PW_Q8_VNNI == 1
  asm("%{vex%} vpdpbusd %2, %1, %0" : "+x"(acc) : "x"(weights), "x"(activations));
#else
  asm("vpdpbusd %2, %1, %0" : "+v"(acc) : "v"(weights), "v"(activations));
#endif
  return acc;
#elif PW_Q8_VNNI
  return PW_Q8_DPBUSD(acc, weights, activations);
#else
  // |2 * 15 * 127| per pair: well inside int16.
  return _mm256_add_epi32(
      acc, _mm256_madd_epi16(_mm256_maddubs_epi16(weights, activations), _mm256_set1_epi16(1)));
#endif
}

// Panel rows per tile on 256-bit vectors: two vectors of eight.
constexpr int kTilePanelRows = 16;

// T tokens (token j's Q8 activations at q + j * stride, its scales and group sums at
// tokenScales / tokenSums + j * groups) against a 16-row panel: out [T, 16].
template <int T>
PW_Q8_TARGET __attribute__((noinline)) void panelTimesTokens(
    const int8_t* panel, const float* rowScales, const float* rowBiases, int groups,
    int stepsPerGroup, const int8_t* q, size_t stride, const float* tokenScales,
    const float* tokenSums, float* out) {
  // The float sums live in memory: the sixteen registers hold the integer tile.
  alignas(32) float sums[T][kTilePanelRows] = {};
  for (int g = 0; g < groups; ++g) {
    __m256i acc[2][T];
#pragma GCC unroll 8
    for (int j = 0; j < T; ++j) {
      acc[0][j] = _mm256_setzero_si256();
      acc[1][j] = _mm256_setzero_si256();
    }
    const int8_t* xq = q + static_cast<size_t>(g) * stepsPerGroup * 4;
    const int8_t* end = panel + static_cast<size_t>(stepsPerGroup) * 4 * kTilePanelRows;
    for (; panel != end; panel += 4 * kTilePanelRows, xq += 4) {
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(panel));
      const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(panel + 32));
#pragma GCC unroll 8
      for (int j = 0; j < T; ++j) {
        const __m256i x = broadcastStep(xq + j * stride);
        acc[0][j] = stepDot(acc[0][j], w0, x);
        acc[1][j] = stepDot(acc[1][j], w1, x);
      }
    }
    const float* sg = rowScales + g * kTilePanelRows;
    const float* bg = rowBiases + g * kTilePanelRows;
#pragma GCC unroll 8
    for (int j = 0; j < T; ++j) {
      const __m256 xs = _mm256_broadcast_ss(tokenScales + j * groups + g);
      const __m256 xsum = _mm256_broadcast_ss(tokenSums + j * groups + g);
#pragma GCC unroll 2
      for (int i = 0; i < 2; ++i) {
        __m256 sum = _mm256_load_ps(sums[j] + 8 * i);
        sum = _mm256_fmadd_ps(_mm256_cvtepi32_ps(acc[i][j]),
                              _mm256_mul_ps(_mm256_loadu_ps(sg + 8 * i), xs), sum);
        sum = _mm256_fmadd_ps(_mm256_loadu_ps(bg + 8 * i), xsum, sum);
        _mm256_store_ps(sums[j] + 8 * i, sum);
      }
    }
  }
  std::memcpy(out, sums, sizeof sums);
}

// Tokens per tile on 256-bit vectors: with VPDPBUSD twelve accumulators, the two weight
// vectors and one broadcast take 15 of the 16 registers; VPMADDUBSW needs two more for its
// intermediate sums and its constant.
constexpr int kTileTokens = PW_Q8_VNNI ? 6 : 4;

// Fewer tokens than this take the four-token kernel: unpacking a panel pays off only when
// enough tokens meet it.
constexpr int kPanelMinTokens = 8;

// A tile of `count` (1..T) tokens.
template <int T>
PW_Q8_TARGET void tile(int count, const int8_t* panel, const float* rowScales,
                       const float* rowBiases, int groups, int stepsPerGroup, const int8_t* q,
                       size_t stride, const float* tokenScales, const float* tokenSums,
                       float* out) {
  if constexpr (T > 1) {
    if (count < T) {
      tile<T - 1>(count, panel, rowScales, rowBiases, groups, stepsPerGroup, q, stride, tokenScales,
                  tokenSums, out);
      return;
    }
  }
  panelTimesTokens<T>(panel, rowScales, rowBiases, groups, stepsPerGroup, q, stride, tokenScales,
                      tokenSums, out);
}

PW_Q8_TARGET void q8MatmulPanels(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                                 int rowEnd) {
  const int groups = w.groups();
  const int stepsPerGroup = w.groupSize / 4;
  const size_t stride = static_cast<size_t>(x.cols);
  thread_local std::vector<int8_t> panel;
  thread_local std::vector<float> panelScales;
  panel.resize(static_cast<size_t>(kTilePanelRows) * w.cols);
  panelScales.resize(2 * static_cast<size_t>(kTilePanelRows) * groups);
  float* rowScales = panelScales.data();
  float* rowBiases = rowScales + kTilePanelRows * groups;
  alignas(32) float out[kTileTokens * kTilePanelRows];
  for (int r0 = rowBegin; r0 < rowEnd; r0 += kTilePanelRows) {
    const int rows = std::min(kTilePanelRows, rowEnd - r0);
    packPanel(w, r0, rows, kTilePanelRows, panel.data(), rowScales, rowBiases);
    for (int t = 0; t < x.tokens; t += kTileTokens) {
      const int count = std::min(kTileTokens, x.tokens - t);
      tile<kTileTokens>(count, panel.data(), rowScales, rowBiases, groups, stepsPerGroup,
                        x.q + t * stride, stride, x.scales + static_cast<size_t>(t) * groups,
                        x.sums + static_cast<size_t>(t) * groups, out);
      for (int j = 0; j < count; ++j) {
        float* yt = y + static_cast<size_t>(t + j) * w.rows + r0;
        storeFloats(yt, _mm256_load_ps(out + j * kTilePanelRows), rows);
        if (rows > 8) {
          storeFloats(yt + 8, _mm256_load_ps(out + j * kTilePanelRows + 8), rows - 8);
        }
      }
    }
  }
}

PW_Q8_TARGET void q8MatmulAvx2Family(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                                     int rowEnd) {
  if (x.tokens == 1) {
    q8MatmulOneToken(w, x, y, rowBegin, rowEnd);
  } else if (x.tokens < kPanelMinTokens) {
    q8MatmulTokens(w, x, y, rowBegin, rowEnd);
  } else {
    q8MatmulPanels(w, x, y, rowBegin, rowEnd);
  }
}

}  // namespace
}  // namespace penwhisk::runtime::kernels
