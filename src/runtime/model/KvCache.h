#pragma once

#include <memory>
#include <vector>

#include "runtime/model/Kernels.h"

namespace penwhisk::runtime {

/// Keys and values of every layer for the positions seen so far. Positions are stored in blocks
/// of kBlock so that growing the cache never copies or doubles it.
///   key(layer, pos), value(layer, pos): float [kvHeads * headDim]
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

  float* key(int layer, int pos) { return slot(m_keys[layer], pos); }
  float* value(int layer, int pos) { return slot(m_values[layer], pos); }
  size_t bytes() const;
  /// The blocks of one layer as the attention kernel reads them.
  kernels::KvView view(int layer) const;

 private:
  float* slot(std::vector<std::unique_ptr<float[]>>& blocks, int pos) {
    return blocks[pos / kBlock].get() + static_cast<size_t>(pos % kBlock) * m_width;
  }

  int m_width;
  int m_length = 0;
  std::vector<std::vector<std::unique_ptr<float[]>>> m_keys;    // [layer][block]
  std::vector<std::vector<std::unique_ptr<float[]>>> m_values;  // [layer][block]
  std::vector<std::vector<const float*>> m_keyPointers;         // [layer][block]
  std::vector<std::vector<const float*>> m_valuePointers;       // [layer][block]
};

}  // namespace penwhisk::runtime
