/*
 * Finds added tokens in raw text by exact byte match. add files each token's index in a bucket
 * keyed by its first byte, kept longest first; split tries only the bucket of the current byte, so
 * its first hit is the longest token starting there. Segments view the input, so the text must
 * outlive them.
 */
#include "runtime/tokenizer/AddedTokens.h"

#include <algorithm>

namespace penwhisk::runtime {

void AddedTokens::add(Token token) {
  if (token.content.empty())
    return;  // an empty token would match everywhere
  auto& bucket = m_byFirstByte[static_cast<unsigned char>(token.content[0])];
  m_tokens.push_back(std::move(token));
  const std::size_t length = m_tokens.back().content.size();
  // Longest first; equal lengths keep their order of addition.
  const auto at = std::find_if(bucket.begin(), bucket.end(), [&](std::size_t index) {
    return m_tokens[index].content.size() < length;
  });
  // Inserting before the first strictly shorter token places a new token after those of equal
  // length: with lengths 9, 5, 3 a new 5 lands between the old 5 and the 3.
  bucket.insert(at, m_tokens.size() - 1);
}

std::vector<AddedTokens::Segment> AddedTokens::split(std::string_view text) const {
  std::vector<Segment> segments;
  std::size_t plainStart = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto& bucket = m_byFirstByte[static_cast<unsigned char>(text[pos])];
    const Token* found = nullptr;
    for (const std::size_t index : bucket) {
      const Token& candidate = m_tokens[index];
      // compare clamps the length at the end of the text, so a token that would run past the end
      // compares unequal instead of throwing.
      if (text.compare(pos, candidate.content.size(), candidate.content) == 0) {
        found = &candidate;
        break;
      }
    }
    if (found == nullptr) {
      ++pos;
      continue;
    }
    // A plain run is emitted only when non-empty, so adjacent tokens produce no empty segments.
    if (pos > plainStart)
      segments.push_back({text.substr(plainStart, pos - plainStart), -1});
    segments.push_back({text.substr(pos, found->content.size()), found->id});
    pos += found->content.size();
    plainStart = pos;
  }
  if (plainStart < text.size())
    segments.push_back({text.substr(plainStart), -1});
  return segments;
}

}  // namespace penwhisk::runtime
