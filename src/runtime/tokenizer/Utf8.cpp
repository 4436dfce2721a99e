/*
 * Provides the UTF-8 helpers for the tokenizer: checking, decoding, encoding, lossy repair,
 * finding an unfinished tail, and Python's whitespace test. All checking rests on leadInfo, which
 * gives a lead byte's sequence length and the allowed range of the second byte, and on
 * validPrefix, which counts how many bytes fit that shape. decodeAt and append do no checking, so
 * their input must already be well-formed or in range.
 */
#include "runtime/tokenizer/Utf8.h"

namespace penwhisk::runtime::utf8 {
namespace {

// The narrowed second-byte ranges exclude overlong forms (E0, F0), surrogates (ED) and code points
// above U+10FFFF (F4); C0, C1 and F5 to FF get length 0.
struct LeadInfo {
  std::size_t length;      // 0 when the byte cannot start a sequence
  unsigned char secondLo;  // allowed range of the second byte; later bytes are 80..BF
  unsigned char secondHi;
};

LeadInfo leadInfo(unsigned char b) {
  if (b < 0x80)
    return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF)
    return {2, 0x80, 0xBF};
  if (b == 0xE0)
    return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
    return {3, 0x80, 0xBF};
  if (b == 0xED)
    return {3, 0x80, 0x9F};
  if (b == 0xF0)
    return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3)
    return {4, 0x80, 0xBF};
  if (b == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from pos agree with a well-formed sequence (the lead included); equal to the
// lead's length when the sequence is complete.
std::size_t validPrefix(std::string_view text, std::size_t pos, const LeadInfo& info) {
  // Stops at the first byte out of range or at the end of the text. For example, "E2 82" at the
  // end gives 2 against a length of 3.
  std::size_t n = 1;
  while (n < info.length && pos + n < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos + n]);
    const bool ok = n == 1 ? (c >= info.secondLo && c <= info.secondHi) : (c >= 0x80 && c <= 0xBF);
    if (!ok)
      break;
    ++n;
  }
  return n;
}

}  // namespace

std::size_t sequenceLength(std::string_view text, std::size_t pos) {
  if (pos >= text.size())
    return 0;
  const LeadInfo info = leadInfo(static_cast<unsigned char>(text[pos]));
  if (info.length == 0)
    return 0;
  // A cut-short sequence gives 0, the same as an ill-formed one.
  return validPrefix(text, pos, info) == info.length ? info.length : 0;
}

char32_t decodeAt(std::string_view text, std::size_t pos, std::size_t length) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (length == 1)
    return b0;
  // Indexed by length, this keeps the payload bits of the lead byte. E2 82 AC gives 0x2, then
  // 0x82, then 0x20AC.
  static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t cp = b0 & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  return cp;
}

// Code points of U+10000 and above take four bytes.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t len = sequenceLength(text, pos);
    if (len == 0)
      return false;
    pos += len;
  }
  return true;
}

std::string toValidLossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const LeadInfo info = leadInfo(static_cast<unsigned char>(text[pos]));
    if (info.length == 1) {
      out += text[pos++];
      continue;
    }
    // A byte that cannot lead a sequence uses one byte. Otherwise the longest well-formed prefix
    // is replaced by a single U+FFFD and skipped. For example, E2 82 41 becomes U+FFFD followed by
    // "A".
    const std::size_t prefix = info.length == 0 ? 1 : validPrefix(text, pos, info);
    if (prefix == info.length) {
      out.append(text.substr(pos, prefix));
    } else {
      out += "\xEF\xBF\xBD";
    }
    pos += prefix;
  }
  return out;
}

std::size_t incompleteTailLength(std::string_view text) {
  // Walks back over continuation bytes to a lead, at most 3 bytes. For example, a text ending in
  // F0 9F 98 gives 3, while a complete sequence or a final ASCII byte gives 0.
  for (std::size_t k = 1; k <= 3 && k <= text.size(); ++k) {
    const std::size_t pos = text.size() - k;
    const LeadInfo info = leadInfo(static_cast<unsigned char>(text[pos]));
    if (info.length == 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
      continue;  // a continuation byte: look further back for its lead
    }
    if (info.length > k && validPrefix(text, pos, info) == k)
      return k;
    return 0;
  }
  return 0;
}

bool isPythonSpace(char32_t cp) {
  // 0x1C to 0x1F count as space here, and any other code point below 0x85 returns false early.
  if (cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F))
    return true;
  if (cp < 0x85)
    return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace penwhisk::runtime::utf8
