#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace penwhisk::runtime {

/// The added tokens of a tokenizer (special ones such as "<|eot_id|>" and any others). They are
/// found in the raw text by exact match before any normalization or BPE and become one id each.
class AddedTokens final {
 public:
  struct Token {
    std::string content;
    int id;
    bool special;
  };
  /// A run of the text: an added token (id >= 0) or ordinary text to tokenize (id == -1).
  struct Segment {
    std::string_view text;
    int id;
  };

  void add(Token token);

  /// Splits text at the added tokens, leftmost match first and the longest of those.
  std::vector<Segment> split(std::string_view text) const;

  const std::vector<Token>& tokens() const { return m_tokens; }

 private:
  std::vector<Token> m_tokens;
  // Indices into m_tokens by first byte, longest content first.
  std::array<std::vector<std::size_t>, 256> m_byFirstByte;
};

}  // namespace penwhisk::runtime
