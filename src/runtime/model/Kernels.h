#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/model/Safetensors.h"

// Numeric kernels of the runtime. Every kernel has a plain scalar reference (suffix Ref); the
// SIMD variants live in Kernels<Isa>.cpp and are reached through kernelSet(), which picks the
// best variant the CPU supports at run time (KernelSets.cpp). Tests compare each variant with its
// reference.
namespace penwhisk::runtime::kernels {

/// A 4-bit affine-quantized matrix W [rows, cols] in MLX's layout:
///   packed  uint8  [rows, cols / 2]        byte j of a row: element 2j low nibble, 2j+1 high
///   scales  scaleType [rows, cols / groupSize]
///   biases  scaleType [rows, cols / groupSize]
/// and w = scale * q + bias for each element q of a group.
struct QuantMatrix {
  const uint8_t* packed = nullptr;
  const std::byte* scales = nullptr;
  const std::byte* biases = nullptr;
  DType scaleType = DType::f16;
  int rows = 0;
  int cols = 0;
  int groupSize = 64;

  int groups() const { return cols / groupSize; }
  const uint8_t* row(int r) const { return packed + static_cast<size_t>(r) * (cols / 2); }
  /// Scales (or biases) of one row converted to float: out [groups()].
  void rowScales(int r, float* out) const;
  void rowBiases(int r, float* out) const;
};

/// Converts n elements of a float, half or bfloat16 array to float.
void toFloat(const std::byte* source, DType type, size_t n, float* out);

/// Dequantizes one row: out [cols].
void dequantizeRowRef(const QuantMatrix& w, int row, float* out);

/// y [tokens, w.rows] (rows rowBegin..rowEnd only) = x [tokens, w.cols] * W^T, in float.
void quantMatmulRef(const QuantMatrix& w, const float* x, int tokens, float* y, int rowBegin,
                    int rowEnd);

/// Activations quantized to int8 per group for the integer dot-product kernels. Inside each
/// block of 64 elements the even elements come first, then the odd ones, matching the low and
/// high nibbles of 32 packed weight bytes.
///   q      int8  [tokens, cols]
///   scales float [tokens, cols / groupSize]   x ~ scale * q
///   sums   float [tokens, cols / groupSize]   scale * the sum of q over the group
/// The sums (for the weights' biases) are those of the rounded activations, as the dot products
/// see them: w = s * q + b is then applied to one and the same x, and the rounding errors of the
/// two terms cancel instead of adding up (the quantized weights q are all positive).
struct Q8View {
  const int8_t* q = nullptr;
  const float* scales = nullptr;
  const float* sums = nullptr;
  int tokens = 0;
  int cols = 0;
  int groupSize = 64;
};

/// Fills q [tokens, cols], scales and sums [tokens, cols / groupSize]; cols % 64 == 0 and
/// groupSize % 64 == 0.
void quantizeQ8Ref(const float* x, int tokens, int cols, int groupSize, int8_t* q, float* scales,
                   float* sums);

/// The integer path: y [tokens, w.rows] = dequant(W) * x with x taken from its Q8 form.
void quantMatmulQ8Ref(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin, int rowEnd);

using QuantizeQ8Fn = void (*)(const float* x, int tokens, int cols, int groupSize, int8_t* q,
                              float* scales, float* sums);
using Q8MatmulFn = void (*)(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                            int rowEnd);
/// Keys and values of one layer, stored as IEEE half floats in blocks of positions: position j
/// of KV head h is at keyBlocks[j / blockSize] + (j % blockSize) * stride + h * headStride
/// (values alike). Half the bytes of float: attention over a long context reads every one of
/// them for each new token.
struct KvView {
  const uint16_t* const* keyBlocks = nullptr;
  const uint16_t* const* valueBlocks = nullptr;
  int blockSize = 1;
  int stride = 0;
  int headStride = 0;
};

/// The rows of one KV head for consecutive positions, walked block by block so that the hot
/// loops pay no division per position: next() returns position begin, begin + 1, ...
class KvRows final {
 public:
  KvRows(const uint16_t* const* blocks, const KvView& kv, int kvHead, int begin)
      : m_blocks(blocks),
        m_blockSize(kv.blockSize),
        m_stride(kv.stride),
        m_offset(static_cast<size_t>(kvHead) * kv.headStride),
        m_block(begin / kv.blockSize) {
    m_row = blocks[m_block] + static_cast<size_t>(begin % m_blockSize) * m_stride + m_offset;
    m_left = m_blockSize - begin % m_blockSize;
  }
  const uint16_t* next() {
    if (m_left == 0) {
      m_row = m_blocks[++m_block] + m_offset;
      m_left = m_blockSize;
    }
    --m_left;
    const uint16_t* row = m_row;
    m_row += m_stride;
    return row;
  }

 private:
  const uint16_t* const* m_blocks;
  int m_blockSize;
  int m_stride;
  size_t m_offset;
  int m_block;
  const uint16_t* m_row;
  int m_left;
};

/// Softmax attention of `heads` query heads that share KV head kvHead, over the positions
/// begin..end-1 only and left unnormalised, so that the parts of a long context can run on
/// several threads and be merged (mergeAttentionParts):
///   q      float [heads, dim]
///   scores float [heads, end - begin]   scratch
///   out    float [heads, dim]   sum over j of e^(s_j - max) v_j, where s = q k^T * scale
///   maxes  float [heads]        max over j of s_j
///   totals float [heads]        sum over j of e^(s_j - max)
using AttendFn = void (*)(const float* q, int heads, int dim, const KvView& kv, int kvHead,
                          int begin, int end, float scale, float* scores, float* out, float* maxes,
                          float* totals);
void attendRef(const float* q, int heads, int dim, const KvView& kv, int kvHead, int begin, int end,
               float scale, float* scores, float* out, float* maxes, float* totals);

/// Combines the parts of one head's attention into the normalised result out [dim]; part p is
/// outs + p * outStride [dim] with maxes[p * statStride] and totals[p * statStride]. One part
/// (parts == 1) just divides by its total; out may be that part's own row.
void mergeAttentionParts(const float* outs, const float* maxes, const float* totals, int parts,
                         size_t outStride, size_t statStride, int dim, float* out);

/// The largest finite IEEE half float.
constexpr float kLargestHalf = 65504.0f;
/// out [n] = x [n] as IEEE half floats, rounded to nearest even; values beyond the half range
/// saturate at kLargestHalf (an infinite key would turn attention into NaN).
using ToHalfFn = void (*)(const float* x, int n, uint16_t* out);
void toHalfRef(const float* x, int n, uint16_t* out);

/// out [n] = silu(gate [n]) * up [n], silu(g) = g / (1 + e^-g); out may be gate.
using SiluMulFn = void (*)(const float* gate, const float* up, int n, float* out);
void siluMulRef(const float* gate, const float* up, int n, float* out);

/// out [n] = e^((x [n] - shift) * scale) for x <= shift and scale > 0: the unnormalised
/// softmax a sampler draws from. Arguments below about -87 give a negligible tiny weight
/// (around 1e-38) instead of exactly zero.
using ExpShiftedFn = void (*)(const float* x, float shift, float scale, int n, float* out);
void expShiftedRef(const float* x, float shift, float scale, int n, float* out);

using DotFn = float (*)(const float* a, const float* b, int n);
using AxpyFn = void (*)(float a, const float* x, float* y, int n);

/// out [n] = x [n] / rms(x) * weight [n], the sum of squares taken in float by the chosen dot.
void rmsNorm(const float* x, const float* weight, int n, float eps, float* out);
float dotRef(const float* a, const float* b, int n);
void axpyRef(float a, const float* x, float* y, int n);

/// The kernel variants of one instruction set. Its name is what PENWHISK_RUNTIME_KERNELS takes.
struct KernelSet {
  const char* name = "scalar";
  Q8MatmulFn q8Matmul = nullptr;  // nullptr: use quantMatmulRef
  DotFn dot = dotRef;
  AxpyFn axpy = axpyRef;
  AttendFn attend = attendRef;
  SiluMulFn siluMul = siluMulRef;
  ToHalfFn toHalf = toHalfRef;
  ExpShiftedFn expShifted = expShiftedRef;
  QuantizeQ8Fn quantizeQ8 = quantizeQ8Ref;
};

/// The set in use: the best this CPU runs, or the one PENWHISK_RUNTIME_KERNELS names. The first
/// call reads the variable and logs what it chose when the variable is set.
const KernelSet& kernelSet();
/// Every set this CPU can run, slowest first (the scalar references first, the best last).
const KernelSet* availableKernelSets(int& count);
/// Every set this build has for this architecture, whether or not this CPU runs it, slowest
/// first: the values PENWHISK_RUNTIME_KERNELS accepts.
std::vector<std::string> knownKernelSetNames();

/// Which of `available` (count sets, best last) runs when PENWHISK_RUNTIME_KERNELS is
/// `requested` (nullptr or empty: not set), and the line to log about it: empty when nothing was
/// asked for, otherwise naming the kernels that run and, when they are not the ones asked for,
/// why (unknown name, or instructions this CPU lacks).
struct KernelChoice {
  int index = 0;
  std::string message;
  bool honoured = true;  // false: the request was unknown or unusable
};
KernelChoice chooseKernelSet(const char* requested, const KernelSet* available, int count);

/// Makes the available set `name` the one in use, so that tests and benchmarks can compare sets
/// in one process; false, and nothing changes, when this CPU cannot run it. Only call it while
/// no forward pass runs.
bool useKernelSet(std::string_view name);

#if defined(__x86_64__)
KernelSet avx2KernelSet();      // AVX2 + FMA + F16C
KernelSet avx2VnniKernelSet();  // the same with AVX-VNNI integer dot products
KernelSet avx512KernelSet();    // AVX-512 F/BW/VL/DQ + VNNI
#endif
#if defined(__aarch64__)
KernelSet neonKernelSet();         // widening multiplies (Armv8.0)
KernelSet neonDotprodKernelSet();  // SDOT (Armv8.2 dot-product extension)
bool neonDotprodSupported();       // the CPU has SDOT and this build can use it
#endif

}  // namespace penwhisk::runtime::kernels
