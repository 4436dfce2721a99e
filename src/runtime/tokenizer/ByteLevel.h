#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

namespace penwhisk::runtime {

/// The byte-level alphabet of GPT-2 style tokenizers: every byte has a printable stand-in
/// character, so vocabularies can store arbitrary bytes (a space is "Ġ", a line feed "Ċ").
class ByteLevel final {
 public:
  /// The shared table (immutable after construction).
  static const ByteLevel& instance();

  /// UTF-8 of the stand-in character of one byte.
  const std::string& charOf(unsigned char byte) const { return m_chars[byte]; }

  /// The stand-in form of a byte string.
  std::string encode(std::string_view bytes) const;

  /// The bytes a vocabulary token stands for. A token holding a character outside the alphabet
  /// is returned as its own UTF-8 bytes, as the reference decoder does.
  std::string decode(std::string_view token) const;

 private:
  ByteLevel();

  std::array<std::string, 256> m_chars;
  std::unordered_map<char32_t, unsigned char> m_bytes;
};

}  // namespace penwhisk::runtime
