#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace penwhisk::runtime {

/// Byte-level BPE: a vocabulary of byte-level tokens and a ranked list of merges. Words are
/// encoded by repeatedly merging the adjacent pair of lowest rank (leftmost first). Thread-safe.
class BpeModel final {
 public:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Vocab = std::unordered_map<std::string, int, StringHash, std::equal_to<>>;

  /// Takes the vocabulary; merges follow through addMerge. Throws TokenizerError when an id is
  /// negative, too large or repeated.
  explicit BpeModel(Vocab vocab);

  /// Adds the merge of next rank (the first added is applied first). Throws TokenizerError when
  /// it names a token, or makes one, that the vocabulary lacks. Only while loading.
  void addMerge(std::string_view left, std::string_view right);

  /// Llama 3: a word that is a whole vocabulary token is not merged at all.
  void setIgnoreMerges(bool ignore) { m_ignoreMerges = ignore; }

  /// Appends the ids of one pre-tokenized word given as raw bytes.
  void encodeWord(std::string_view bytes, std::vector<int>& out) const;

  /// Id of a token in its byte-level form.
  std::optional<int> tokenId(std::string_view token) const;

  /// The byte-level form of every id (empty where the vocabulary has a gap).
  const std::vector<std::string>& tokens() const { return m_tokens; }

 private:
  struct MergeTarget {
    int rank;
    int id;
  };
  static std::uint64_t pairKey(int left, int right) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) |
           static_cast<std::uint32_t>(right);
  }
  void mergeWord(std::string_view bytes, std::vector<int>& out) const;

  Vocab m_vocab;
  std::vector<std::string> m_tokens;
  std::unordered_map<std::uint64_t, MergeTarget> m_merges;
  std::array<int, 256> m_byteIds{};
  bool m_ignoreMerges = false;
  int m_nextRank = 0;
  std::string m_joined;  // scratch for addMerge

  // Recent words repeat a lot in prose; a bounded cache skips their merge loop.
  static constexpr std::size_t kWordCacheLimit = 20000;
  static constexpr std::size_t kMaxCachedWordBytes = 256;  // long runs rarely repeat
  mutable std::mutex m_cacheMutex;
  mutable std::unordered_map<std::string, std::vector<int>, StringHash, std::equal_to<>> m_cache;
};

}  // namespace penwhisk::runtime
