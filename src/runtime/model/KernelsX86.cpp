// Parts of the x86 kernels that need no particular instruction set.
#include "runtime/model/KernelsX86.h"

#if defined(__x86_64__)

#include <algorithm>
#include <vector>

namespace penwhisk::runtime::kernels {

// Runs the tokens in tiles of q8TokenTile(w.cols) tokens. Inside a tile, each row's scales and
// biases are converted to float once and then reused by row kernels that handle up to four tokens
// per call.
void q8MatmulInTokenPasses(const QuantMatrix& w, const Q8View& x, float* y, int rowBegin,
                           int rowEnd, ScalesToFloatFn convert, const Q8RowFn (&rowKernels)[4]) {
  // These buffers are thread_local, so each pool thread keeps its own pair and reuses it across
  // calls; they are resized to the group count on every call.
  thread_local std::vector<float> scales, biases;  // [groups]
  scales.resize(w.groups());
  biases.resize(w.groups());
  const int tile = q8TokenTile(w.cols);
  for (int t0 = 0; t0 < x.tokens; t0 += tile) {
    const int t1 = std::min(x.tokens, t0 + tile);
    for (int r = rowBegin; r < rowEnd; ++r) {
      const size_t offset = static_cast<size_t>(r) * w.groups() * dtypeSize(w.scaleType);
      convert(w.scales + offset, w.scaleType, w.groups(), scales.data());
      convert(w.biases + offset, w.scaleType, w.groups(), biases.data());
      for (int t = t0; t < t1; t += 4) {
        // rowKernels[n - 1] handles n tokens. For example, with t1 - t = 6, the first call uses
        // index 3 for four tokens and the next uses index 1 for the remaining two.
        rowKernels[std::min(4, t1 - t) - 1](w, x, r, t, scales.data(), biases.data(), y);
      }
    }
  }
}

}  // namespace penwhisk::runtime::kernels

#endif
