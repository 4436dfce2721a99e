/*
 * Validates and repairs UTF-8. validSequence checks one multi-byte sequence against the
 * well-formed byte ranges. isValidUtf8 walks the input with an eight-byte ASCII skip. toValidUtf8
 * returns valid input unchanged and otherwise copies it, turning each invalid run into the bytes
 * of U+FFFD.
 */
#include "llm/Utf8.h"

#include <cstdint>
#include <cstring>

namespace penwhisk {
namespace {

// Length of the valid sequence starting at `p`, or 0 when the bytes there do not start one.
// `invalidRun` receives how many bytes form the maximal invalid subsequence in that case.
std::size_t validSequence(const unsigned char* p, const unsigned char* end,
                          std::size_t& invalidRun) {
  const unsigned char b0 = p[0];
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C2–DF lead two-byte sequences; C0, C1, F5–FF and stray continuation bytes fall to the else
  // branch as a one-byte invalid run.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Only the second byte's range is narrowed: E0 needs A0–BF, which excludes overlong forms, and
    // ED needs 80–9F, which excludes surrogates.
    lo = b0 == 0xE0 ? 0xA0 : 0x80;
    hi = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    lo = b0 == 0xF0 ? 0x90 : 0x80;
    hi = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    invalidRun = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    // Truncated input counts the lead byte and the continuations seen as one run: E2 82 at the end
    // gives run 2 and a single U+FFFD.
    if (p + i >= end) {
      invalidRun = i;
      return 0;
    }
    const unsigned char b = p[i];
    const unsigned char low = i == 1 ? lo : 0x80;
    const unsigned char high = i == 1 ? hi : 0xBF;
    // Byte i is not part of the run and is read again as a new start: E2 41 gives run 1, then 'A'
    // is kept.
    if (b < low || b > high) {
      invalidRun = i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // ASCII fast path, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      // Tests the high bit of all eight bytes; any non-ASCII byte leaves the loop for the
      // byte-by-byte path.
      if ((word & 0x8080808080808080ULL) != 0) {
        break;
      }
      p += 8;
    }
    if (p >= end) {
      break;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t run = 0;
    const std::size_t length = validSequence(p, end, run);
    if (length == 0) {
      return false;
    }
    p += length;
  }
  return true;
}

std::string toValidUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) {
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    std::size_t run = 0;
    const std::size_t length = validSequence(p, end, run);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      p += run;
    } else {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  return out;
}

}  // namespace penwhisk
