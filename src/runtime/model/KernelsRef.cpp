/*
 * Scalar kernels: stored scale types are converted to float, 4-bit rows are dequantized and
 * multiplied with float or int8 activations, and attention runs over half-precision key and value
 * blocks. quantizeQ8Ref writes the int8 values, per-group scales and scaled sums that
 * quantMatmulQ8Ref reads. Its even/odd order within every 64 elements matches the low/high nibbles
 * of the packed weights. attendRef returns unnormalised outputs with each head's max score and
 * exponential total, and mergeAttentionParts uses those two values to combine parts computed over
 * separate key ranges.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/model/Half.h"
#include "runtime/model/Kernels.h"

namespace penwhisk::runtime::kernels {

// u32 values become their integer value as a float. A type outside these four cases writes nothing
// to out.
void toFloat(const std::byte* source, DType type, size_t n, float* out) {
  switch (type) {
    case DType::f32:
      std::memcpy(out, source, n * sizeof(float));
      return;
    case DType::f16:
      for (size_t i = 0; i < n; ++i) {
        uint16_t h;
        std::memcpy(&h, source + 2 * i, 2);
        out[i] = halfToFloat(h);
      }
      return;
    case DType::bf16:
      for (size_t i = 0; i < n; ++i) {
        uint16_t h;
        std::memcpy(&h, source + 2 * i, 2);
        out[i] = bf16ToFloat(h);
      }
      return;
    case DType::u32:
      for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, source + 4 * i, 4);
        out[i] = static_cast<float>(v);
      }
      return;
  }
}

void QuantMatrix::rowScales(int r, float* out) const {
  const size_t g = static_cast<size_t>(groups());
  toFloat(scales + static_cast<size_t>(r) * g * dtypeSize(scaleType), scaleType, g, out);
}

void QuantMatrix::rowBiases(int r, float* out) const {
  const size_t g = static_cast<size_t>(groups());
  toFloat(biases + static_cast<size_t>(r) * g * dtypeSize(scaleType), scaleType, g, out);
}

void dequantizeRowRef(const QuantMatrix& w, int row, float* out) {
  const uint8_t* packed = w.row(row);  // [cols / 2]
  // The index of this row's first group in the [rows, groups] scale and bias arrays.
  const size_t first = static_cast<size_t>(row) * w.groups();
  const size_t size = dtypeSize(w.scaleType);
  for (int g = 0; g < w.groups(); ++g) {
    float scale, bias;
    toFloat(w.scales + (first + g) * size, w.scaleType, 1, &scale);
    toFloat(w.biases + (first + g) * size, w.scaleType, 1, &bias);
    const uint8_t* bytes = packed + g * w.groupSize / 2;  // [groupSize / 2]
    float* values = out + g * w.groupSize;                // [groupSize]
    for (int j = 0; j < w.groupSize / 2; ++j) {
      // The low nibble gives the even element. For example, byte 0x3A gives 10 then 3, before
      // scaling.
      values[2 * j] = scale * static_cast<float>(bytes[j] & 0xf) + bias;
      values[2 * j + 1] = scale * static_cast<float>(bytes[j] >> 4) + bias;
    }
  }
}

void quantMatmulRef(const QuantMatrix& w, const float* x, int tokens, float* y, int rowBegin,
                    int rowEnd) {
  // The scalar set runs this on CPUs without SIMD kernels, so it is written for the compiler to
  // vectorise for the baseline instruction set: no allocation per call, each row dequantized
  // once for all tokens, and eight running sums (one chain of dependent additions would wait on
  // every addition, and the compiler may not reorder it).
  constexpr int kLanes = 8;
  // The buffer persists per thread and only grows, so later calls do not allocate.
  thread_local std::vector<float> row;  // [cols]
  row.resize(w.cols);
  for (int r = rowBegin; r < rowEnd; ++r) {
    dequantizeRowRef(w, r, row.data());
    for (int t = 0; t < tokens; ++t) {
      const float* xt = x + static_cast<size_t>(t) * w.cols;  // [cols]
      float lanes[kLanes] = {};
      int c = 0;
      for (; c + kLanes <= w.cols; c += kLanes) {
        for (int k = 0; k < kLanes; ++k) {
          lanes[k] += row[c + k] * xt[c + k];
        }
      }
      // Tail columns beyond the last multiple of eight all go into lane 0.
      for (; c < w.cols; ++c) {
        lanes[0] += row[c] * xt[c];
      }
      y[static_cast<size_t>(t) * w.rows + r] = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) +
                                               ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    }
  }
}

void quantizeQ8Ref(const float* x, int tokens, int cols, int groupSize, int8_t* q, float* scales,
                   float* sums) {
  const int groups = cols / groupSize;
  for (int t = 0; t < tokens; ++t) {
    const float* xt = x + static_cast<size_t>(t) * cols;  // [cols]
    int8_t* qt = q + static_cast<size_t>(t) * cols;       // [cols], even/odd per 64
    for (int g = 0; g < groups; ++g) {
      const float* xg = xt + g * groupSize;
      float amax = 0.0f;
      for (int i = 0; i < groupSize; ++i) {
        amax = std::max(amax, std::fabs(xg[i]));
      }
      // The largest magnitude maps to ±127. For example, amax 2.54 gives scale 0.02, so 1.27
      // becomes 63.5 and lrintf rounds it to 64. An all-zero group gets inverse 0, so every q is
      // 0.
      const float scale = amax / 127.0f;
      const float inverse = scale > 0.0f ? 1.0f / scale : 0.0f;
      scales[t * groups + g] = scale;
      int qsum = 0;
      for (int block = 0; block < groupSize; block += 64) {
        int8_t* qb = qt + g * groupSize + block;
        for (int j = 0; j < 32; ++j) {
          // Even elements go to qb[0..31] and odd ones to qb[32..63], the same order as the low
          // and high nibbles.
          qb[j] = static_cast<int8_t>(std::lrintf(xg[block + 2 * j] * inverse));
          qb[32 + j] = static_cast<int8_t>(std::lrintf(xg[block + 2 * j + 1] * inverse));
          qsum += qb[j] + qb[32 + j];
        }
      }
      // This is the group's sum of dequantized activations. The weight bias multiplies it, because
      // sum((sw*w + b) * sx*q) = sw*sx*sum(w*q) + b*sx*sum(q).
      sums[t * groups + g] = scale * static_cast<float>(qsum);
    }
  }
}

void quantMatmulQ8Ref(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin, int rowEnd) {
  const int groups = w.groups();
  std::vector<float> scales(groups), biases(groups);  // [groups]
  for (int r = rowBegin; r < rowEnd; ++r) {
    w.rowScales(r, scales.data());
    w.rowBiases(r, biases.data());
    const uint8_t* packed = w.row(r);  // [cols / 2]
    for (int t = 0; t < x.tokens; ++t) {
      const int8_t* q = x.q + static_cast<size_t>(t) * x.cols;  // [cols]
      float acc = 0.0f;
      for (int g = 0; g < groups; ++g) {
        int32_t isum = 0;
        for (int block = g * w.groupSize; block < (g + 1) * w.groupSize; block += 64) {
          for (int j = 0; j < 32; ++j) {
            const uint8_t byte = packed[block / 2 + j];
            // Byte j of a block holds element 2j (low nibble, paired with q[block + j]) and
            // element 2j + 1 (high nibble, paired with q[block + 32 + j]).
            isum += (byte & 0xf) * q[block + j] + (byte >> 4) * q[block + 32 + j];
          }
        }
        // The integer dot product is scaled once per group, then the group's bias term is added.
        acc += scales[g] * x.scales[t * groups + g] * static_cast<float>(isum) +
               biases[g] * x.sums[t * groups + g];
      }
      y[static_cast<size_t>(t) * w.rows + r] = acc;
    }
  }
}

void rmsNorm(const float* x, const float* weight, int n, float eps, float* out) {
  const float sumSquares = kernelSet().dot(x, x, n);
  // eps keeps the root above zero for an all-zero x. The sum of squares comes from the active
  // kernel set's dot.
  const float inverse = 1.0f / std::sqrt(sumSquares / static_cast<float>(n) + eps);
  for (int i = 0; i < n; ++i) {
    out[i] = x[i] * inverse * weight[i];
  }
}

float dotRef(const float* a, const float* b, int n) {
  float acc = 0.0f;
  for (int i = 0; i < n; ++i) {
    acc += a[i] * b[i];
  }
  return acc;
}

void axpyRef(float a, const float* x, float* y, int n) {
  for (int i = 0; i < n; ++i) {
    y[i] += a * x[i];
  }
}

void attendRef(const float* q, int heads, int dim, const KvView& kv, int kvHead, int begin, int end,
               float scale, float* scores, float* out, float* maxes, float* totals) {
  const int n = end - begin;
  // Plain indexing on purpose: the SIMD variants walk the blocks with KvRows instead.
  std::vector<float> converted(dim);
  // Position j lies in block j / blockSize, row j % blockSize, at this head's offset. The returned
  // pointer is the shared converted buffer, which the next call overwrites, so each result is used
  // right away.
  auto row = [&](const uint16_t* const* blocks, int j) {  // [dim]
    const uint16_t* half = blocks[j / kv.blockSize] +
                           static_cast<size_t>(j % kv.blockSize) * kv.stride +
                           static_cast<size_t>(kvHead) * kv.headStride;
    for (int i = 0; i < dim; ++i) {
      converted[i] = halfToFloat(half[i]);
    }
    return converted.data();
  };
  for (int h = 0; h < heads; ++h) {
    const float* qh = q + static_cast<size_t>(h) * dim;  // [dim]
    float* sh = scores + static_cast<size_t>(h) * n;     // [n]
    // Subtracting the max keeps every exponential at most 1. The outputs stay unnormalised, and
    // maxes and totals carry what is needed to normalise them.
    float maxScore = -INFINITY;
    for (int j = 0; j < n; ++j) {
      sh[j] = dotRef(qh, row(kv.keyBlocks, begin + j), dim) * scale;
      maxScore = std::max(maxScore, sh[j]);
    }
    float total = 0.0f;
    for (int j = 0; j < n; ++j) {
      sh[j] = std::exp(sh[j] - maxScore);
      total += sh[j];
    }
    float* oh = out + static_cast<size_t>(h) * dim;  // [dim]
    std::fill(oh, oh + dim, 0.0f);
    for (int j = 0; j < n; ++j) {
      axpyRef(sh[j], row(kv.valueBlocks, begin + j), oh, dim);
    }
    // An empty range (n = 0) leaves a max of -infinity, a total of 0 and a zero output.
    maxes[h] = maxScore;
    totals[h] = total;
  }
}

void mergeAttentionParts(const float* outs, const float* maxes, const float* totals, int parts,
                         size_t outStride, size_t statStride, int dim, float* out) {
  float maxScore = -INFINITY;
  for (int p = 0; p < parts; ++p) {
    maxScore = std::max(maxScore, maxes[p * statStride]);
  }
  float total = 0.0f;
  for (int p = 0; p < parts; ++p) {
    // Each part is rescaled to the common max. For example, maxes 2 and 0 with totals 3 and 5 give
    // total = 3 + 5 * e^-2.
    total += totals[p * statStride] * std::exp(maxes[p * statStride] - maxScore);
  }
  // The first part initialises out, and the others are added with their own weights.
  const float first = std::exp(maxes[0] - maxScore) / total;
  for (int i = 0; i < dim; ++i) {
    out[i] = outs[i] * first;
  }
  for (int p = 1; p < parts; ++p) {
    axpyRef(std::exp(maxes[p * statStride] - maxScore) / total, outs + p * outStride, out, dim);
  }
}

void expShiftedRef(const float* x, float shift, float scale, int n, float* out) {
  for (int i = 0; i < n; ++i) {
    out[i] = std::exp((x[i] - shift) * scale);
  }
}

void toHalfRef(const float* x, int n, uint16_t* out) {
  for (int i = 0; i < n; ++i) {
    // Clamping keeps every input within the finite half range before conversion.
    out[i] = floatToHalf(std::clamp(x[i], -kLargestHalf, kLargestHalf));
  }
}

void siluMulRef(const float* gate, const float* up, int n, float* out) {
  for (int i = 0; i < n; ++i) {
    const float g = gate[i];
    // SiLU(gate) = g * sigmoid(g), multiplied elementwise by up.
    out[i] = g / (1.0f + std::exp(-g)) * up[i];
  }
}

}  // namespace penwhisk::runtime::kernels
