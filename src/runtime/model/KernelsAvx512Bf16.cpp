// The tiled product for many tokens (prefill) on CPUs with AVX512_BF16: rows of 4-bit weights are
// dequantized to bfloat16 once per tile and multiplied with every token by VDPBF16PS.
#include "runtime/model/Kernels.h"

#if defined(__x86_64__)

// GCC 12 reports its own _mm512_undefined_* placeholders as uninitialized.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "runtime/model/KernelsX86.h"

namespace penwhisk::runtime::kernels {

namespace {

// Dequantizes row r into out [cols] as bfloat16, per 64 elements the even ones then the odd ones.
PW_AVX512BF16 void dequantizeRowBf16(const QuantMatrix& w, int r, const float* scales,
                                     const float* biases, uint16_t* out) {
  // Each packed byte holds two 4-bit weights: the low nibble is an even element and the high
  // nibble the odd element after it.
  const uint8_t* packed = w.row(r);
  const __m256i mask = _mm256_set1_epi8(0x0f);
  // Each pass reads 32 packed bytes (64 elements). The block takes the scale and bias of the group
  // holding its first element, so every group is taken to span whole 64-element blocks.
  for (int block = 0; block < w.cols; block += 64) {
    const int g = block / w.groupSize;
    const __m512 s = _mm512_set1_ps(scales[g]);
    const __m512 b = _mm512_set1_ps(biases[g]);
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + block / 2));
    const __m256i lo = _mm256_and_si256(bytes, mask);
    // The 16-bit shift moves the neighbouring byte's low nibble into each byte's top bits, and the
    // mask clears it again.
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), mask);
    const __m256i halves[2] = {lo, hi};
    for (int part = 0; part < 2; ++part) {
      const __m128i q0 = _mm256_castsi256_si128(halves[part]);
      const __m128i q1 = _mm256_extracti128_si256(halves[part], 1);
      // Each weight becomes q * scale + bias. For example, q = 9, scale 0.5 and bias -4 give 0.5.
      const __m512 f0 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(q0)), s, b);
      const __m512 f1 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(q1)), s, b);
      // cvtne2ps puts its second operand in the low half.
      const __m512bh packedBf16 = _mm512_cvtne2ps_pbh(f1, f0);
      // q0 holds bytes 0-15 and q1 bytes 16-31, so part 0 stores the 32 even elements at block and
      // part 1 stores the 32 odd ones at block + 32. bf16Micro pairs tile element k with xb
      // element k, so xb must hold its activations in this same order.
      _mm512_storeu_si512(out + block + part * 32, reinterpret_cast<const __m512i&>(packedBf16));
    }
  }
}

// MR dequantized rows (stride cols) against NT tokens of xb; y [tokens, rows].
template <int MR, int NT>
PW_AVX512BF16 void bf16Micro(const uint16_t* tile, const uint16_t* xb, int cols, float* y,
                             int yStride) {
  // MR * NT accumulators of 16 float lanes each. The lanes are only summed into one value at the
  // end.
  __m512 acc[MR][NT];
  for (int i = 0; i < MR; ++i) {
    for (int j = 0; j < NT; ++j) {
      acc[i][j] = _mm512_setzero_ps();
    }
  }
  // Each step covers 32 bfloat16 values, one 512-bit vector. VDPBF16PS multiplies adjacent pairs
  // and adds each pair's sum into one of 16 float lanes.
  for (int k = 0; k < cols; k += 32) {
    __m512bh wv[MR];
    for (int i = 0; i < MR; ++i) {
      // The MR weight vectors are loaded once per step and reused for all NT tokens.
      const __m512i v = _mm512_loadu_si512(tile + static_cast<size_t>(i) * cols + k);
      wv[i] = reinterpret_cast<const __m512bh&>(v);
    }
    for (int j = 0; j < NT; ++j) {
      const __m512i v = _mm512_loadu_si512(xb + static_cast<size_t>(j) * cols + k);
      const __m512bh xv = reinterpret_cast<const __m512bh&>(v);
      for (int i = 0; i < MR; ++i) {
        acc[i][j] = _mm512_dpbf16_ps(acc[i][j], wv[i], xv);
      }
    }
  }
  for (int j = 0; j < NT; ++j) {
    for (int i = 0; i < MR; ++i) {
      // y is laid out [token, row], so yStride is the full row count and i picks the row within
      // the tile.
      y[static_cast<size_t>(j) * yStride + i] = _mm512_reduce_add_ps(acc[i][j]);
    }
  }
}

// Runs the tokens four at a time, then one instantiation for the remaining 0-3, so every inner
// loop has fixed sizes.
template <int MR>
PW_AVX512BF16 void bf16Rows(const uint16_t* tile, const uint16_t* xb, int tokens, int cols,
                            float* y, int yStride) {
  int t = 0;
  for (; t + 4 <= tokens; t += 4) {
    bf16Micro<MR, 4>(tile, xb + static_cast<size_t>(t) * cols, cols, y + t * yStride, yStride);
  }
  const uint16_t* xt = xb + static_cast<size_t>(t) * cols;
  switch (tokens - t) {
    case 3:
      bf16Micro<MR, 3>(tile, xt, cols, y + t * yStride, yStride);
      break;
    case 2:
      bf16Micro<MR, 2>(tile, xt, cols, y + t * yStride, yStride);
      break;
    case 1:
      bf16Micro<MR, 1>(tile, xt, cols, y + t * yStride, yStride);
      break;
    default:
      break;
  }
}

// Tokens per pass over a tile: their activations stay in L2 beside the tile.
constexpr int kTokenBlock = 64;

}  // namespace

PW_AVX512BF16 void bf16MatmulAvx512(const QuantMatrix& w, const uint16_t* xb, int tokens, float* y,
                                    int rowBegin, int rowEnd, uint16_t* scratch) {
  // scratch must hold tileRows * cols bfloat16 values, one dequantized row per tile row.
  const int tileRows = bf16TileRows(w.cols);
  std::vector<float> scales(w.groups()), biases(w.groups());  // [groups]
  for (int r0 = rowBegin; r0 < rowEnd; r0 += tileRows) {
    const int rows = std::min(tileRows, rowEnd - r0);
    for (int i = 0; i < rows; ++i) {
      // A byte offset into the per-row scales and biases, which are stored [rows, groups].
      const size_t offset = static_cast<size_t>(r0 + i) * w.groups() * dtypeSize(w.scaleType);
      scalesToFloatAvx512(w.scales + offset, w.scaleType, w.groups(), scales.data());
      scalesToFloatAvx512(w.biases + offset, w.scaleType, w.groups(), biases.data());
      // Each row is dequantized once per tile and then reused by every token block below.
      dequantizeRowBf16(w, r0 + i, scales.data(), biases.data(),
                        scratch + static_cast<size_t>(i) * w.cols);
    }
    // Tokens go in blocks of at most kTokenBlock. For example, 150 tokens run as 64, 64 and 22.
    for (int t0 = 0; t0 < tokens; t0 += kTokenBlock) {
      const int count = std::min(kTokenBlock, tokens - t0);
      const uint16_t* xt = xb + static_cast<size_t>(t0) * w.cols;
      // yt points at row r0 of token t0 in y [tokens, rows].
      float* yt = y + static_cast<size_t>(t0) * w.rows + r0;
      int i = 0;
      // Rows go four at a time, and the remaining 0-3 rows take a smaller instantiation.
      for (; i + 4 <= rows; i += 4) {
        bf16Rows<4>(scratch + static_cast<size_t>(i) * w.cols, xt, count, w.cols, yt + i, w.rows);
      }
      const uint16_t* rest = scratch + static_cast<size_t>(i) * w.cols;
      switch (rows - i) {
        case 3:
          bf16Rows<3>(rest, xt, count, w.cols, yt + i, w.rows);
          break;
        case 2:
          bf16Rows<2>(rest, xt, count, w.cols, yt + i, w.rows);
          break;
        case 1:
          bf16Rows<1>(rest, xt, count, w.cols, yt + i, w.rows);
          break;
        default:
          break;
      }
    }
  }
}

}  // namespace penwhisk::runtime::kernels

#endif
