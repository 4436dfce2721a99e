/*
 * Keeps every layer's keys and values as half floats in blocks of kBlock positions that are
 * allocated on demand. store indexes the blocks without checking, so reserve must have made room
 * for a position before store writes it. advance raises the length only after every layer has
 * stored the pass. view gives attention per-layer arrays of raw block pointers, kept beside the
 * owning unique_ptrs.
 */
#include "runtime/model/KvCache.h"

namespace penwhisk::runtime {

KvCache::KvCache(int layers, int kvHeads, int headDim)
    : m_kvHeads(kvHeads),
      m_headDim(headDim),
      m_keys(layers),
      m_values(layers),
      m_keyPointers(layers),
      m_valuePointers(layers) {}

void KvCache::reserve(int count) {
  // Rounds up to whole blocks. For example, length 250 plus count 10 gives (260 + 255) / 256 = 2
  // blocks.
  const size_t blocksNeeded = static_cast<size_t>((m_length + count + kBlock - 1) / kBlock);
  for (size_t layer = 0; layer < m_keys.size(); ++layer) {
    while (m_keys[layer].size() < blocksNeeded) {
      // Every slot is written before attention reads it: no need to clear the blocks.
      const size_t size = static_cast<size_t>(kBlock) * m_kvHeads * m_headDim;
      m_keys[layer].push_back(std::make_unique_for_overwrite<uint16_t[]>(size));
      m_values[layer].push_back(std::make_unique_for_overwrite<uint16_t[]>(size));
      // Each block is a separate heap array, so these raw pointers stay valid when the outer
      // vectors grow. They go stale only at clear.
      m_keyPointers[layer].push_back(m_keys[layer].back().get());
      m_valuePointers[layer].push_back(m_values[layer].back().get());
    }
  }
}

void KvCache::store(int layer, int pos, const float* keys, const float* values) {
  uint16_t* keyBlock = m_keys[layer][pos / kBlock].get();
  uint16_t* valueBlock = m_values[layer][pos / kBlock].get();
  const kernels::KernelSet& ks = kernels::kernelSet();
  for (int h = 0; h < m_kvHeads; ++h) {
    // The block layout is [head, position in block, dim]. With kBlock 256 and headDim 64, head 2
    // at pos 300 starts at (2 * 256 + 44) * 64.
    const size_t slot = (static_cast<size_t>(h) * kBlock + pos % kBlock) * m_headDim;
    ks.toHalf(keys + h * m_headDim, m_headDim, keyBlock + slot);
    ks.toHalf(values + h * m_headDim, m_headDim, valueBlock + slot);
  }
}

void KvCache::clear() {
  // Frees every block as well as resetting the length. The next reserve allocates from scratch.
  m_length = 0;
  for (size_t layer = 0; layer < m_keys.size(); ++layer) {
    m_keys[layer].clear();
    m_values[layer].clear();
    m_keyPointers[layer].clear();
    m_valuePointers[layer].clear();
  }
}

size_t KvCache::bytes() const {
  size_t blocks = 0;
  for (const auto& layer : m_keys) {
    blocks += 2 * layer.size();
  }
  // Counts allocated blocks, not written positions, so it includes the unused tail of the last
  // block. The factor 2 covers keys and values.
  return blocks * kBlock * m_kvHeads * m_headDim * sizeof(uint16_t);
}

kernels::KvView KvCache::view(int layer) const {
  // The last value is the element distance between one head's run and the next inside a block,
  // matching the slot layout in store.
  return kernels::KvView{m_keyPointers[layer].data(), m_valuePointers[layer].data(), kBlock,
                         m_headDim, kBlock * m_headDim};
}

}  // namespace penwhisk::runtime
