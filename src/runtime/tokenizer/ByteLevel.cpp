#include "runtime/tokenizer/ByteLevel.h"

#include "runtime/tokenizer/Utf8.h"

namespace penwhisk::runtime {

ByteLevel::ByteLevel() {
  // Printable Latin-1 bytes stand for themselves; the rest are moved to U+0100 onwards in order.
  char32_t next = 256;
  for (int b = 0; b < 256; ++b) {
    // Space, the control bytes, 0x7F to 0xA0 and 0xAD are moved: space follows 32 moved bytes, so
    // it becomes 256 + 32 = U+0120.
    const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
    const char32_t cp = printable ? static_cast<char32_t>(b) : next++;
    utf8::append(m_chars[b], cp);
    m_bytes.emplace(cp, static_cast<unsigned char>(b));
  }
}

const ByteLevel& ByteLevel::instance() {
  static const ByteLevel table;
  return table;
}

std::string ByteLevel::encode(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes)
    out += m_chars[static_cast<unsigned char>(c)];
  return out;
}

std::string ByteLevel::decode(std::string_view token) const {
  std::string out;
  out.reserve(token.size());
  std::size_t pos = 0;
  while (pos < token.size()) {
    const std::size_t len = utf8::sequenceLength(token, pos);
    // On invalid UTF-8 or an unknown character the whole token is returned as it is, not only the
    // bad part.
    if (len == 0)
      return std::string(token);
    const auto it = m_bytes.find(utf8::decodeAt(token, pos, len));
    if (it == m_bytes.end())
      return std::string(token);
    out += static_cast<char>(it->second);
    pos += len;
  }
  return out;
}

}  // namespace penwhisk::runtime
