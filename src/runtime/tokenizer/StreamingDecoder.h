#pragma once

#include <string>

namespace penwhisk::runtime {

class Tokenizer;

/// Turns generated token ids, one at a time, into text pieces that are always whole UTF-8.
/// A character whose bytes are split over two tokens (accents, CJK, emoji) is held back until
/// its last byte arrives, so no piece ever carries half a character.
class StreamingDecoder final {
 public:
  /// The tokenizer must outlive the decoder.
  explicit StreamingDecoder(const Tokenizer& tokenizer);

  /// The complete text the token finishes (possibly empty). Bytes that can never become a
  /// character come out as U+FFFD.
  std::string push(int tokenId);

  /// Whatever is still held back, as U+FFFD; call at the end of a generation.
  std::string flush();

 private:
  const Tokenizer& m_tokenizer;
  std::string m_pending;  // at most 3 bytes: the start of an unfinished character
};

}  // namespace penwhisk::runtime
