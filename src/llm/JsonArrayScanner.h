#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace penwhisk {

/// Cuts the objects out of a streamed JSON array ("[{…},\n{…}]") as their bytes arrive: an
/// object ends at the brace that closes its first one, braces inside strings (escapes
/// respected) do not count, and whatever lies between objects ("[", ",", "]", white space,
/// stray text) is skipped. Line breaks play no part.
class JsonArrayScanner final {
 public:
  /// Feeds the next bytes; calls `onObject(std::string_view)` with each complete object's
  /// text. `onObject` returns false to stop, and then `feed` returns false at once.
  template <typename OnObject>
  bool feed(std::string_view bytes, OnObject&& onObject) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    const char* objectStart = p;
    while (p < end) {
      if (m_depth == 0) {
        const auto* brace =
            static_cast<const char*>(std::memchr(p, '{', static_cast<std::size_t>(end - p)));
        if (brace == nullptr) {
          return true;
        }
        m_buffer.clear();
        objectStart = brace;
        m_depth = 1;
        p = brace + 1;
        continue;
      }
      if (m_inString) {
        if (m_escaped) {
          m_escaped = false;
          ++p;
          continue;
        }
        p = skipUntil(p, end, '"', '\\', '"');
        if (p < end) {
          m_escaped = *p == '\\';
          m_inString = *p != '"';
          ++p;
        }
        continue;
      }
      p = skipUntil(p, end, '"', '{', '}');
      if (p == end) {
        break;
      }
      const char c = *p++;
      if (c == '"') {
        m_inString = true;
      } else if (c == '{') {
        ++m_depth;
      } else if (c == '}' && --m_depth == 0) {
        const std::string_view tail(objectStart, static_cast<std::size_t>(p - objectStart));
        bool goOn = true;
        if (m_buffer.empty()) {
          goOn = onObject(tail);
        } else {
          m_buffer.append(tail);
          goOn = onObject(std::string_view(m_buffer));
          m_buffer.clear();
        }
        if (!goOn) {
          return false;
        }
      }
    }
    if (m_depth > 0) {
      m_buffer.append(objectStart, static_cast<std::size_t>(end - objectStart));
    }
    return true;
  }

  /// Whether an object has begun and is not complete (the body's end drops it).
  bool isInsideObject() const { return m_depth > 0; }
  /// The bytes of the begun object held from earlier pieces.
  std::size_t bufferedBytes() const { return m_buffer.size(); }

 private:
  // The first of `a`, `b`, `c` in [p, end), or end; eight bytes at a time where none is near
  // (an answer is mostly text and, in the service's layout, indentation).
  static const char* skipUntil(const char* p, const char* end, char a, char b, char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto hasByte = [](std::uint64_t word, char byte) {
      const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(byte));
      return ((x - kOnes) & ~x & kHighs) != 0;
    };
    while (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      if (hasByte(word, a) || hasByte(word, b) || hasByte(word, c)) {
        break;
      }
      p += 8;
    }
    while (p < end && *p != a && *p != b && *p != c) {
      ++p;
    }
    return p;
  }

  std::string m_buffer;  // the begun object's bytes from earlier pieces
  long m_depth = 0;
  bool m_inString = false;
  bool m_escaped = false;
};

}  // namespace penwhisk
