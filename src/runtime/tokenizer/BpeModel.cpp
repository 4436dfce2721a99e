/*
 * Byte-level BPE encoding. The constructor checks ids and builds the id-to-token table and each
 * byte's id; addMerge then gives each pair a rank in load order. encodeWord serves a word from a
 * mutex-guarded cache or runs mergeWord, which keeps merging the best-ranked adjacent pair using a
 * priority queue over a linked list of symbols.
 */
#include "runtime/tokenizer/BpeModel.h"

#include <queue>

#include "runtime/tokenizer/ByteLevel.h"
#include "runtime/tokenizer/TokenizerError.h"

namespace penwhisk::runtime {

BpeModel::BpeModel(Vocab vocab) : m_vocab(std::move(vocab)) {
  int maxId = -1;
  for (const auto& [token, id] : m_vocab) {
    // The bound keeps m_tokens, sized to the largest id plus one, at most 2^24 entries.
    if (id < 0 || id >= (1 << 24)) {
      throw TokenizerError("tokenizer.json: id of token \"" + token + "\" is out of range");
    }
    maxId = std::max(maxId, id);
  }
  // Ids the vocabulary skips stay empty strings.
  m_tokens.assign(static_cast<std::size_t>(maxId + 1), {});
  std::vector<bool> seen(m_tokens.size(), false);
  for (const auto& [token, id] : m_vocab) {
    if (seen[id]) {
      throw TokenizerError("tokenizer.json: id " + std::to_string(id) + " repeated");
    }
    seen[id] = true;
    m_tokens[id] = token;
  }

  const ByteLevel& bytes = ByteLevel::instance();
  for (int b = 0; b < 256; ++b) {
    const auto it = m_vocab.find(bytes.charOf(static_cast<unsigned char>(b)));
    m_byteIds[b] = it == m_vocab.end() ? -1 : it->second;
  }
  m_merges.reserve(m_vocab.size());
}

void BpeModel::addMerge(std::string_view left, std::string_view right) {
  // Reuses a member buffer, so concurrent addMerge calls would race; merges are added while
  // loading only.
  m_joined.assign(left).append(right);
  const auto l = m_vocab.find(left);
  const auto r = m_vocab.find(right);
  const auto merged = m_vocab.find(std::string_view(m_joined));
  if (l == m_vocab.end() || r == m_vocab.end() || merged == m_vocab.end()) {
    throw TokenizerError("tokenizer.json: merge \"" + std::string(left) + " " + std::string(right) +
                         "\" names a token missing from the vocabulary");
  }
  // A repeated pair keeps its first (best) rank.
  m_merges.try_emplace(pairKey(l->second, r->second), MergeTarget{m_nextRank, merged->second});
  // The rank advances even for a repeated pair, so every rank matches a merge's position in the
  // list.
  ++m_nextRank;
}

std::optional<int> BpeModel::tokenId(std::string_view token) const {
  const auto it = m_vocab.find(token);
  if (it == m_vocab.end())
    return std::nullopt;
  return it->second;
}

void BpeModel::encodeWord(std::string_view bytes, std::vector<int>& out) const {
  {
    // The lock is dropped before merging, so other threads can look up words while this one
    // merges.
    std::lock_guard lock(m_cacheMutex);
    const auto it = m_cache.find(bytes);
    if (it != m_cache.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
      return;
    }
  }
  std::vector<int> ids;
  // The whole word becomes a single id only if its byte-level form is a vocabulary token;
  // otherwise it falls through to merging.
  if (m_ignoreMerges) {
    if (const auto whole = tokenId(ByteLevel::instance().encode(bytes)))
      ids.push_back(*whole);
  }
  if (ids.empty())
    mergeWord(bytes, ids);
  out.insert(out.end(), ids.begin(), ids.end());
  if (bytes.size() > kMaxCachedWordBytes) {
    return;
  }

  std::lock_guard lock(m_cacheMutex);
  // A full cache is emptied at once rather than evicting entries one by one.
  if (m_cache.size() >= kWordCacheLimit)
    m_cache.clear();
  m_cache.emplace(std::string(bytes), std::move(ids));
}

void BpeModel::mergeWord(std::string_view bytes, std::vector<int>& out) const {
  struct Symbol {
    int id;
    int prev;
    int next;
  };
  struct Candidate {
    int rank;
    int left;
    int right;
    int leftId;
    int rightId;
    int merged;
    // std::greater makes the queue pop the lowest rank first, ties going to the leftmost pair: in
    // "aaa" with (a,a) at rank 5, positions 0 and 1 merge first, giving "aa" then "a".
    bool operator>(const Candidate& o) const {
      return rank != o.rank ? rank > o.rank : left > o.left;
    }
  };

  std::vector<Symbol> symbols;
  symbols.reserve(bytes.size());
  for (const char c : bytes) {
    const int id = m_byteIds[static_cast<unsigned char>(c)];
    if (id < 0)
      continue;  // a byte the vocabulary cannot spell is dropped, as the reference does
    const int index = static_cast<int>(symbols.size());
    // Neighbours are indices into symbols; the first gets prev -1 and the last's next is set to -1
    // below.
    symbols.push_back({id, index - 1, index + 1});
  }
  if (symbols.empty())
    return;
  symbols.back().next = -1;

  // Stale candidates are not removed when a merge changes their pair; they are skipped when
  // popped.
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
  const auto consider = [&](int left, int right) {
    if (left < 0 || right < 0)
      return;
    const auto it = m_merges.find(pairKey(symbols[left].id, symbols[right].id));
    if (it == m_merges.end())
      return;
    queue.push({it->second.rank, left, right, symbols[left].id, symbols[right].id, it->second.id});
  };
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
    consider(static_cast<int>(i), static_cast<int>(i + 1));
  }

  while (!queue.empty()) {
    const Candidate c = queue.top();
    queue.pop();
    Symbol& left = symbols[c.left];
    // Skip pairs that earlier merges have changed.
    if (left.id != c.leftId || left.next != c.right || symbols[c.right].id != c.rightId)
      continue;
    Symbol& right = symbols[c.right];
    left.id = c.merged;
    left.next = right.next;
    if (right.next >= 0)
      symbols[right.next].prev = c.left;
    // -1 is never a vocabulary id, so any queued candidate naming this symbol fails the check
    // above.
    right.id = -1;
    // Only the pairs with the merged symbol's new neighbours can be new candidates.
    consider(left.prev, c.left);
    consider(c.left, left.next);
  }

  // Index 0 always heads the list: a merge keeps its left symbol, so the first symbol is never
  // removed.
  for (int i = 0; i >= 0; i = symbols[i].next)
    out.push_back(symbols[i].id);
}

}  // namespace penwhisk::runtime
