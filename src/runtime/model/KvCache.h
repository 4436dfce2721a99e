#pragma once

#include <memory>
#include <vector>

#include "runtime/model/Kernels.h"

namespace penwhisk::runtime {

/// Keys and values of every layer for the positions seen so far. Positions are stored in blocks
/// of kBlock so that growing the cache never copies or doubles it; inside a block each KV head's
/// positions are contiguous [kvHeads, kBlock, headDim], so attention streams one run of memory
/// per head instead of picking a slice out of every position.
class KvCache final {
 public:
  static constexpr int kBlock = 256;

  KvCache(int layers, int kvHeads, int headDim);

  int length() const { return m_length; }
  /// Makes room for positions up to length() + count - 1.
  void reserve(int count);
  /// Marks count more positions as written (after every layer wrote them).
  void advance(int count) { m_length += count; }
  void clear();

  /// Writes position pos of one layer (as half floats): keys and values float
  /// [kvHeads * headDim].
  void store(int layer, int pos, const float* keys, const float* values);
  size_t bytes() const;
  /// The blocks of one layer as the attention kernel reads them.
  kernels::KvView view(int layer) const;

 private:
  int m_kvHeads;
  int m_headDim;
  int m_length = 0;
  std::vector<std::vector<std::unique_ptr<uint16_t[]>>> m_keys;    // [layer][block], half floats
  std::vector<std::vector<std::unique_ptr<uint16_t[]>>> m_values;  // [layer][block], half floats
  std::vector<std::vector<const uint16_t*>> m_keyPointers;         // [layer][block]
  std::vector<std::vector<const uint16_t*>> m_valuePointers;       // [layer][block]
};

}  // namespace penwhisk::runtime
