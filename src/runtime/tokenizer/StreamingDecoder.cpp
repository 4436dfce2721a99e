/*
 * Each push appends the token's bytes to m_pending and returns all but an unfinished trailing
 * character, with bad bytes repaired; that tail waits for the next push or for flush.
 */
#include "runtime/tokenizer/StreamingDecoder.h"

#include "runtime/tokenizer/Tokenizer.h"
#include "runtime/tokenizer/Utf8.h"

namespace penwhisk::runtime {

StreamingDecoder::StreamingDecoder(const Tokenizer& tokenizer) : m_tokenizer(tokenizer) {}

std::string StreamingDecoder::push(int tokenId) {
  m_pending += m_tokenizer.tokenBytes(tokenId);
  const std::size_t tail = utf8::incompleteTailLength(m_pending);
  std::string text =
      utf8::toValidLossy(std::string_view(m_pending).substr(0, m_pending.size() - tail));
  m_pending.erase(0, m_pending.size() - tail);
  return text;
}

std::string StreamingDecoder::flush() {
  std::string text = utf8::toValidLossy(m_pending);
  m_pending.clear();
  return text;
}

}  // namespace penwhisk::runtime
