// Quantization round trips and every SIMD kernel against its scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "TinyModel.h"
#include "runtime/model/Half.h"
#include "runtime/model/Kernels.h"

namespace penwhisk::runtime {
namespace {

using kernels::QuantMatrix;

// int8 activations: each element is off by at most half a step of max|x| / 127.
constexpr double kQ8Tolerance = 1.0 / 200.0;
// Same arithmetic in a different order.
constexpr double kReorderTolerance = 1e-5;

struct Case {
  int rows, cols, groupSize, tokens;
  DType scaleType;
};

// A random quantized matrix with its tensors kept alive.
struct Fixture {
  testing::Quantized q;
  QuantMatrix w;
  std::vector<float> x;           // [tokens, cols]
  std::vector<double> magnitude;  // [tokens, rows]: sum |w| * max|x|, the error scale

  explicit Fixture(const Case& c, uint32_t seed = 5) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<float> dense(static_cast<size_t>(c.rows) * c.cols);
    for (float& v : dense) {
      v = normal(rng) * 0.05f;
    }
    q = testing::quantize(dense, c.rows, c.cols, c.groupSize, c.scaleType);
    w.packed = q.weight.bytes.data();
    w.scales = reinterpret_cast<const std::byte*>(q.scales.bytes.data());
    w.biases = reinterpret_cast<const std::byte*>(q.biases.bytes.data());
    w.scaleType = c.scaleType;
    w.rows = c.rows;
    w.cols = c.cols;
    w.groupSize = c.groupSize;
    x.resize(static_cast<size_t>(c.tokens) * c.cols);
    for (float& v : x) {
      v = normal(rng) * 2.0f;
    }
    magnitude.resize(static_cast<size_t>(c.tokens) * c.rows);
    for (int t = 0; t < c.tokens; ++t) {
      double xmax = 0.0;
      for (int k = 0; k < c.cols; ++k) {
        xmax = std::max(xmax, std::fabs(double(x[t * c.cols + k])));
      }
      for (int r = 0; r < c.rows; ++r) {
        double sum = 0.0;
        for (int k = 0; k < c.cols; ++k) {
          sum += std::fabs(q.dequantized[static_cast<size_t>(r) * c.cols + k]);
        }
        magnitude[t * c.rows + r] = sum * xmax;
      }
    }
  }
};

const std::vector<Case> kCases = {
    {37, 192, 64, 1, DType::f16},
    {16, 256, 128, 3, DType::bf16},
    {21, 128, 64, 13, DType::f32},
    {64, 512, 64, 9, DType::bf16},
    {5, 64, 64, 2, DType::f16},
    {19, 384, 128, 1, DType::bf16},
    {11, 1152, 64, 1, DType::f32},   // one token over more groups than one vector holds
    {6, 4096, 64, 37, DType::bf16},  // more tokens than one pass over the rows takes
    // Enough tokens for the weight panels: several panels and a partial one in each half of
    // the rows, and a last tile of tokens shorter than the others on every vector width.
    {70, 320, 64, 15, DType::f16},
    {40, 256, 128, 22, DType::f32},
};

TEST(ModelQuantization, DequantizedRowsMatchTheNaiveQuantizer) {
  for (const Case& c : {Case{9, 96, 32, 1, DType::f16}, Case{4, 256, 128, 1, DType::bf16},
                        Case{7, 192, 64, 1, DType::f32}}) {
    Fixture f(c);
    std::vector<float> row(c.cols);
    for (int r = 0; r < c.rows; ++r) {
      kernels::dequantizeRowRef(f.w, r, row.data());
      for (int k = 0; k < c.cols; ++k) {
        ASSERT_FLOAT_EQ(row[k], f.q.dequantized[static_cast<size_t>(r) * c.cols + k])
            << "row " << r << " col " << k << " group " << c.groupSize;
      }
    }
  }
}

TEST(ModelQuantization, ReferenceMatmulMatchesDequantizedProduct) {
  Case c{13, 96, 32, 3, DType::bf16};
  Fixture f(c);
  std::vector<float> y(static_cast<size_t>(c.tokens) * c.rows);
  kernels::quantMatmulRef(f.w, f.x.data(), c.tokens, y.data(), 0, c.rows);
  for (int t = 0; t < c.tokens; ++t) {
    for (int r = 0; r < c.rows; ++r) {
      double want = 0.0;
      for (int k = 0; k < c.cols; ++k) {
        want += double(f.q.dequantized[r * c.cols + k]) * f.x[t * c.cols + k];
      }
      EXPECT_NEAR(y[t * c.rows + r], want, 1e-6 * f.magnitude[t * c.rows + r]);
    }
  }
}

// Runs fn for every kernel set this CPU offers, including the scalar one.
template <typename Fn>
void forEachKernelSet(Fn fn) {
  int count = 0;
  const kernels::KernelSet* sets = kernels::availableKernelSets(count);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(sets[i].name);
    fn(sets[i]);
  }
}

TEST(ModelKernels, IntegerPathMatchesReferences) {
  for (const Case& c : kCases) {
    Fixture f(c);
    const int groups = c.cols / c.groupSize;
    std::vector<int8_t> q(f.x.size());
    std::vector<float> scales(static_cast<size_t>(c.tokens) * groups), sums(scales.size());
    kernels::quantizeQ8Ref(f.x.data(), c.tokens, c.cols, c.groupSize, q.data(), scales.data(),
                           sums.data());
    const kernels::Q8View view{q.data(), scales.data(), sums.data(), c.tokens, c.cols, c.groupSize};
    std::vector<float> exact(static_cast<size_t>(c.tokens) * c.rows);
    std::vector<float> q8Ref(exact.size());
    kernels::quantMatmulRef(f.w, f.x.data(), c.tokens, exact.data(), 0, c.rows);
    kernels::quantMatmulQ8Ref(f.w, view, q8Ref.data(), 0, c.rows);
    for (size_t i = 0; i < exact.size(); ++i) {
      ASSERT_NEAR(q8Ref[i], exact[i], kQ8Tolerance * f.magnitude[i]) << i;
    }
    forEachKernelSet([&](const kernels::KernelSet& ks) {
      std::vector<int8_t> fastQ(q.size());
      std::vector<float> fastScales(scales.size()), fastSums(sums.size());
      ks.quantizeQ8(f.x.data(), c.tokens, c.cols, c.groupSize, fastQ.data(), fastScales.data(),
                    fastSums.data());
      EXPECT_EQ(fastQ, q);
      EXPECT_EQ(fastScales, scales);
      EXPECT_EQ(fastSums, sums);
      if (ks.q8Matmul == nullptr) {
        return;
      }
      // Split the rows the way the thread pool does to cover partial ranges.
      std::vector<float> y(exact.size(), NAN);
      ks.q8Matmul(f.w, view, y.data(), 0, c.rows / 2);
      ks.q8Matmul(f.w, view, y.data(), c.rows / 2, c.rows);
      for (size_t i = 0; i < y.size(); ++i) {
        ASSERT_NEAR(y[i], q8Ref[i], kReorderTolerance * f.magnitude[i])
            << "rows " << c.rows << " cols " << c.cols << " tokens " << c.tokens << " at " << i;
      }
    });
  }
}

TEST(ModelKernels, VectorHelpersMatchReferences) {
  std::mt19937 rng(2);
  std::normal_distribution<float> normal;
  for (const int n : {1, 7, 16, 33, 64, 100}) {
    std::vector<float> a(n), b(n);
    for (int i = 0; i < n; ++i) {
      a[i] = normal(rng);
      b[i] = normal(rng);
    }
    double magnitude = 0.0;
    for (int i = 0; i < n; ++i) {
      magnitude += std::fabs(a[i] * b[i]);
    }
    const float dot = kernels::dotRef(a.data(), b.data(), n);
    std::vector<float> want = b;
    kernels::axpyRef(0.75f, a.data(), want.data(), n);
    forEachKernelSet([&](const kernels::KernelSet& ks) {
      EXPECT_NEAR(ks.dot(a.data(), b.data(), n), dot, kReorderTolerance * magnitude) << n;
      std::vector<float> got = b;
      ks.axpy(0.75f, a.data(), got.data(), n);
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-6f) << n;
      }
    });
  }
}

TEST(ModelKernels, AttentionMatchesReferenceAcrossCacheBlocks) {
  std::mt19937 rng(4);
  std::normal_distribution<float> normal;
  // Query heads per KV head: the SIMD kernels take them four at a time, then the rest together.
  for (const auto& [dim, heads] : {std::pair{64, 6}, {24, 5}, {128, 7}, {32, 4}, {64, 3}}) {
    for (const int n : {1, 7, 40}) {
      // The cache's layout: each block holds half floats [kvHeads, blockSize, dim].
      const int kvHeads = 2, blockSize = 3, stride = dim, headStride = blockSize * dim;
      std::vector<std::vector<uint16_t>> keys, values;  // [block][kvHeads * blockSize * dim]
      std::vector<const uint16_t*> keyBlocks, valueBlocks;
      for (int b = 0; b < (n + blockSize - 1) / blockSize; ++b) {
        keys.emplace_back(kvHeads * headStride);
        values.emplace_back(kvHeads * headStride);
        for (size_t i = 0; i < keys.back().size(); ++i) {
          keys.back()[i] = floatToHalf(normal(rng));
          values.back()[i] = floatToHalf(normal(rng));
        }
        keyBlocks.push_back(keys.back().data());
        valueBlocks.push_back(values.back().data());
      }
      const kernels::KvView kv{keyBlocks.data(), valueBlocks.data(), blockSize, stride, headStride};
      std::vector<float> q(static_cast<size_t>(heads) * dim);
      for (float& v : q) {
        v = normal(rng) * 2.0f;
      }
      // Whole context in one part against the reference, then in three parts merged (the
      // split a decode step uses), including an empty part when n is tiny.
      std::vector<float> scores(static_cast<size_t>(heads) * n), want(q.size());
      std::vector<float> maxes(heads), totals(heads);
      kernels::attendRef(q.data(), heads, dim, kv, 1, 0, n, 0.125f, scores.data(), want.data(),
                         maxes.data(), totals.data());
      for (int h = 0; h < heads; ++h) {
        kernels::mergeAttentionParts(&want[h * dim], &maxes[h], &totals[h], 1, 0, 0, dim,
                                     &want[h * dim]);
      }
      forEachKernelSet([&](const kernels::KernelSet& ks) {
        const int parts = 3;
        std::vector<float> outs(static_cast<size_t>(parts) * heads * dim, 0.0f);
        std::vector<float> partMaxes(parts * heads, -INFINITY), partTotals(parts * heads, 0.0f);
        for (int p = 0; p < parts; ++p) {
          const int from = n * p / parts, to = n * (p + 1) / parts;
          if (from < to) {
            ks.attend(q.data(), heads, dim, kv, 1, from, to, 0.125f, scores.data(),
                      &outs[p * heads * dim], &partMaxes[p * heads], &partTotals[p * heads]);
          }
        }
        std::vector<float> got(q.size(), NAN);
        for (int h = 0; h < heads; ++h) {
          kernels::mergeAttentionParts(&outs[h * dim], &partMaxes[h], &partTotals[h], parts,
                                       static_cast<size_t>(heads) * dim, heads, dim, &got[h * dim]);
        }
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_NEAR(got[i], want[i], 1e-5f)
              << "dim " << dim << " heads " << heads << " n " << n << " at " << i;
        }
      });
    }
  }
}

TEST(ModelKernels, HalfConversionRoundsToNearestEvenAndSaturates) {
  // Ties between two halves (1 + 2^-11 lies halfway between 1 and 1 + 2^-10), subnormal
  // halves, and values past the half range, which become its largest finite value.
  const std::vector<float> x = {0.0f,
                                -0.0f,
                                1.0f + 0x1p-11f,
                                1.0f + 3 * 0x1p-11f,
                                0x1p-20f,
                                -0x1p-24f,
                                65504.0f,
                                70000.0f,
                                -1e30f,
                                3.14159f,
                                -2.5f,
                                1e-3f,
                                100.0f,
                                -7.75f,
                                0.1f,
                                65519.0f,
                                -65520.0f};
  std::vector<uint16_t> want(x.size());
  kernels::toHalfRef(x.data(), static_cast<int>(x.size()), want.data());
  EXPECT_EQ(want[2], floatToHalf(1.0f));                 // tie to the even neighbour
  EXPECT_EQ(want[3], floatToHalf(1.0f + 4 * 0x1p-11f));  // tie to the even neighbour
  EXPECT_EQ(halfToFloat(want[7]), 65504.0f);             // saturated, not infinite
  EXPECT_EQ(halfToFloat(want[8]), -65504.0f);
  forEachKernelSet([&](const kernels::KernelSet& ks) {
    std::vector<uint16_t> got(x.size());
    ks.toHalf(x.data(), static_cast<int>(x.size()), got.data());
    EXPECT_EQ(got, want);
  });
}

TEST(ModelKernels, ExpShiftedMatchesReference) {
  std::vector<float> x;
  for (int i = 0; i < 41; ++i) {  // an odd length leaves a tail for every vector width
    x.push_back(3.0f - static_cast<float>(i) * 0.9f);  // from the maximum down past e^-87
  }
  std::vector<float> want(x.size());
  kernels::expShiftedRef(x.data(), 3.0f, 2.5f, static_cast<int>(x.size()), want.data());
  forEachKernelSet([&](const kernels::KernelSet& ks) {
    std::vector<float> got(x.size(), NAN);
    ks.expShifted(x.data(), 3.0f, 2.5f, static_cast<int>(x.size()), got.data());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_NEAR(got[i], want[i], 1e-6f * want[i] + 1e-37f) << x[i];
    }
  });
}

TEST(ModelKernels, SiluMulMatchesReferenceWithoutOverflow) {
  std::vector<float> gate, up;
  for (int i = 0; i < 37; ++i) {  // an odd length leaves a tail for every vector width
    gate.push_back(static_cast<float>(i - 18) * 7.5f);  // down to -135: e^135 overflows a float
    up.push_back(0.5f + static_cast<float>(i % 5));
  }
  std::vector<float> want(gate.size());
  kernels::siluMulRef(gate.data(), up.data(), static_cast<int>(gate.size()), want.data());
  forEachKernelSet([&](const kernels::KernelSet& ks) {
    std::vector<float> got = gate;  // in place, as the model calls it
    ks.siluMul(got.data(), up.data(), static_cast<int>(got.size()), got.data());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_TRUE(std::isfinite(got[i])) << gate[i];
      ASSERT_NEAR(got[i], want[i], 1e-5f * (1.0f + std::fabs(want[i]))) << gate[i];
    }
  });
}

TEST(ModelKernels, RmsNormAccumulatesInFloat) {
  const std::vector<float> x = {3.0f, -4.0f, 0.0f, 0.0f};
  const std::vector<float> w = {1.0f, 2.0f, 1.0f, 1.0f};
  std::vector<float> out(4);
  kernels::rmsNorm(x.data(), w.data(), 4, 0.0f, out.data());
  // rms = sqrt(25 / 4) = 2.5
  EXPECT_FLOAT_EQ(out[0], 1.2f);
  EXPECT_FLOAT_EQ(out[1], -3.2f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
}

}  // namespace
}  // namespace penwhisk::runtime
