#include "llm/JsonLite.h"

#include <bit>
#include <cstring>

namespace penwhisk {
namespace {

constexpr std::size_t kMaxDepth = 128;

// The word-at-a-time scans read the first byte into the lowest bits.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The high bit of each zero byte of `word` (little-endian; above the lowest flagged byte, a
// flag may be false).
std::uint64_t zeroBytes(std::uint64_t word) {
  return (word - kOnes) & ~word & kHighs;
}

// The same for bytes below `limit` (at most 128).
std::uint64_t bytesBelow(std::uint64_t word, unsigned limit) {
  return (word - kOnes * limit) & ~word & kHighs;
}

// The high bit of each non-zero byte of `word`, exactly (no borrow crosses a byte).
std::uint64_t nonZeroBytes(std::uint64_t word) {
  return (((word & ~kHighs) + ~kHighs) | word) & kHighs;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The first byte at or after `at` that is not white space. Most gaps are empty or one blank;
// the indentation of pretty-printed payloads (blanks after a line break) is skipped eight bytes
// at a time. Every byte where a word stops is judged again one at a time.
inline std::uint32_t skipSpace(const char* text, std::uint32_t size, std::uint32_t at) {
  while (at < size && isSpace(text[at])) {
    ++at;
    while (size - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text + at, 8);
      const std::uint64_t other = nonZeroBytes(word ^ (kOnes * ' '));
      if (other != 0) {
        at += static_cast<std::uint32_t>(__builtin_ctzll(other) / 8);
        break;
      }
      at += 8;
    }
  }
  return at;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The four hex digits at `p` as a code unit, or -1.
long hex4(const char* p) {
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexValue(p[i]);
    if (digit < 0) {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Writes `cp` as UTF-8 at `to`; returns the end.
char* writeUtf8(char* to, unsigned long cp) {
  if (cp < 0x80) {
    *to++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *to++ = static_cast<char>(0xC0 | (cp >> 6));
    *to++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *to++ = static_cast<char>(0xE0 | (cp >> 12));
    *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *to++ = static_cast<char>(0xF0 | (cp >> 18));
    *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return to;
}

// Where a scan stopped: at the closing quote or past the number, or at `kFailed` when the text
// is refused. Returned by value so that the parser's position stays in a register.
constexpr std::uint32_t kFailed = 0xFFFFFFFFU;

struct ScannedString {
  std::uint32_t end;
  bool escaped;
};

struct ScannedNumber {
  std::uint32_t end;
  JsonLite::Kind kind;
};

// The string whose opening quote is just before `at`.
ScannedString scanString(const char* text, std::uint32_t size, std::uint32_t at) {
  bool escaped = false;
  while (at < size) {
    // Eight bytes at a time: jump straight to the first quote, backslash or control character.
    while (size - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text + at, 8);
      const std::uint64_t special = zeroBytes(word ^ (kOnes * '"')) |
                                    zeroBytes(word ^ (kOnes * '\\')) | bytesBelow(word, 0x20);
      if (special != 0) {
        // The lowest flag of each test is exact, so the lowest flag of all three is too.
        at += static_cast<std::uint32_t>(__builtin_ctzll(special) / 8);
        break;
      }
      at += 8;
    }
    if (at >= size) {
      break;
    }
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '"') {
      return {at, escaped};
    }
    if (c < 0x20) {
      return {kFailed, escaped};
    }
    if (c != '\\') {
      ++at;
      continue;
    }
    escaped = true;
    if (at + 1 >= size) {
      return {kFailed, escaped};
    }
    switch (text[at + 1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        at += 2;
        continue;
      case 'u':
        break;
      default:
        return {kFailed, escaped};
    }
    if (at + 6 > size) {
      return {kFailed, escaped};
    }
    const long unit = hex4(text + at + 2);
    if (unit < 0) {
      return {kFailed, escaped};
    }
    at += 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return {kFailed, escaped};
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (at + 6 > size || text[at] != '\\' || text[at + 1] != 'u') {
        return {kFailed, escaped};
      }
      const long low = hex4(text + at + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        return {kFailed, escaped};
      }
      at += 6;
    }
  }
  return {kFailed, escaped};
}

// The number that starts at `at`.
ScannedNumber scanNumber(const char* text, std::uint32_t size, std::uint32_t at) {
  const std::uint32_t start = at;
  JsonLite::Kind kind = JsonLite::Kind::integer;
  if (at < size && text[at] == '-') {
    ++at;
  }
  if (at >= size || !isDigit(text[at])) {
    return {kFailed, kind};
  }
  if (text[at] == '0') {
    ++at;
  } else {
    while (at < size && isDigit(text[at])) {
      ++at;
    }
  }
  if (at < size && text[at] == '.') {
    kind = JsonLite::Kind::number;
    ++at;
    if (at >= size || !isDigit(text[at])) {
      return {kFailed, kind};
    }
    while (at < size && isDigit(text[at])) {
      ++at;
    }
  }
  // Exponents can overflow, and long numbers change representation in the full library: leave
  // both to it.
  if (at < size && (text[at] == 'e' || text[at] == 'E')) {
    return {kFailed, kind};
  }
  if (at - start > 18) {
    return {kFailed, kind};
  }
  return {at, kind};
}

}  // namespace

bool JsonLite::parse(std::string_view text) {
  if (text.size() >= 0xFFFFFFF0U) {
    return false;
  }
  m_text = text;
  m_count = 0;
  m_open.clear();
  const char* const data = text.data();
  const std::uint32_t size = static_cast<std::uint32_t>(text.size());
  std::uint32_t at = 0;
  // What the grammar allows next: a value, or (inside a container) a separator or the close.
  bool expectValue = true;
  bool expectKey = false;  // inside an object, the next value is a key
  bool rootDone = false;

  const auto closeContainer = [&](char closer) {
    if (m_open.empty()) {
      return false;
    }
    Token& container = m_tokens[m_open.back()];
    if ((closer == '}') != (container.kind == Kind::object)) {
      return false;
    }
    container.next = m_count;
    m_open.pop_back();
    return true;
  };

  while (true) {
    at = skipSpace(data, size, at);
    if (at >= size) {
      return rootDone && m_open.empty();
    }
    if (rootDone) {
      return false;  // text after the document
    }
    const char c = data[at];
    if (!expectValue) {
      // After a value inside a container: ',' or the close; inside an object after a key: ':'.
      if (m_open.empty()) {
        return false;
      }
      const Token& container = m_tokens[m_open.back()];
      if (c == ',') {
        ++at;
        expectValue = true;
        expectKey = container.kind == Kind::object;
        continue;
      }
      if (c == '}' || c == ']') {
        if (!closeContainer(c)) {
          return false;
        }
        ++at;
        rootDone = m_open.empty();
        continue;
      }
      return false;
    }
    // A value (or a key) is expected here.
    if (expectKey) {
      if (c != '"') {
        return false;
      }
      const std::uint32_t begin = at + 1;
      const ScannedString key = scanString(data, size, begin);
      if (key.end == kFailed || key.escaped) {
        return false;  // escaped keys are left to the full library
      }
      const std::uint32_t index = m_count;
      addToken() = {Kind::string, false, begin, key.end, index + 1, 0};
      at = skipSpace(data, size, key.end + 1);
      if (at >= size || data[at] != ':') {
        return false;
      }
      ++at;
      expectKey = false;
      ++m_tokens[m_open.back()].count;
      continue;
    }
    const std::uint32_t index = m_count;
    if (c == '{' || c == '[') {
      if (m_open.size() >= kMaxDepth) {
        return false;
      }
      if (!m_open.empty() && m_tokens[m_open.back()].kind == Kind::array) {
        ++m_tokens[m_open.back()].count;
      }
      addToken() = {c == '{' ? Kind::object : Kind::array, false, at, at, 0, 0};
      m_open.push_back(index);
      ++at;
      // An empty container closes at once.
      const std::uint32_t look = skipSpace(data, size, at);
      if (look < size && data[look] == (c == '{' ? '}' : ']')) {
        closeContainer(data[look]);
        at = look + 1;
        expectValue = false;
        rootDone = m_open.empty();
        continue;
      }
      expectValue = true;
      expectKey = c == '{';
      continue;
    }
    Token value{Kind::null, false, at, at, index + 1, 0};
    if (c == '"') {
      const ScannedString string = scanString(data, size, at + 1);
      if (string.end == kFailed) {
        return false;
      }
      value.kind = Kind::string;
      value.escaped = string.escaped;
      value.begin = at + 1;
      value.end = string.end;
      at = string.end + 1;
    } else if (c == '-' || isDigit(c)) {
      const ScannedNumber number = scanNumber(data, size, at);
      if (number.end == kFailed) {
        return false;
      }
      value.kind = number.kind;
      value.end = at = number.end;
    } else if (size - at >= 4 && std::memcmp(data + at, "true", 4) == 0) {
      value.kind = Kind::boolean;
      value.end = at += 4;
    } else if (size - at >= 5 && std::memcmp(data + at, "false", 5) == 0) {
      value.kind = Kind::boolean;
      value.end = at += 5;
    } else if (size - at >= 4 && std::memcmp(data + at, "null", 4) == 0) {
      value.kind = Kind::null;
      value.end = at += 4;
    } else {
      return false;
    }
    if (!m_open.empty() && m_tokens[m_open.back()].kind == Kind::array) {
      ++m_tokens[m_open.back()].count;
    }
    addToken() = value;
    expectValue = false;
    rootDone = m_open.empty();
    // A literal must not run on into letters ("nullx").
    if (at < size && ((data[at] >= 'a' && data[at] <= 'z') || isDigit(data[at]))) {
      return false;
    }
  }
}

std::string JsonLite::string(std::uint32_t index) const {
  const Token& token = m_tokens[index];
  const std::string_view raw = m_text.substr(token.begin, token.end - token.begin);
  if (!token.escaped) {
    return std::string(raw);
  }
  // Unescaping never lengthens the text (six bytes give at most three, twelve at most four), so
  // the runs between escapes are copied whole into a buffer of the raw size.
  std::string out(raw.size(), '\0');
  char* const first = out.data();
  char* to = first;
  const char* from = raw.data();
  const char* const end = from + raw.size();
  while (from < end) {
    const auto* backslash =
        static_cast<const char*>(std::memchr(from, '\\', static_cast<std::size_t>(end - from)));
    const char* const runEnd = backslash == nullptr ? end : backslash;
    std::memcpy(to, from, static_cast<std::size_t>(runEnd - from));
    to += runEnd - from;
    if (backslash == nullptr) {
      break;
    }
    const char e = backslash[1];
    from = backslash + 2;
    switch (e) {
      case 'b':
        *to++ = '\b';
        break;
      case 'f':
        *to++ = '\f';
        break;
      case 'n':
        *to++ = '\n';
        break;
      case 'r':
        *to++ = '\r';
        break;
      case 't':
        *to++ = '\t';
        break;
      case 'u': {
        unsigned long cp = static_cast<unsigned long>(hex4(from));
        from += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const auto low = static_cast<unsigned long>(hex4(from + 2));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          from += 6;
        }
        to = writeUtf8(to, cp);
        break;
      }
      default:  // '"', '\\', '/'
        *to++ = e;
        break;
    }
  }
  out.resize(static_cast<std::size_t>(to - first));
  return out;
}

bool JsonLite::stringEquals(std::uint32_t index, std::string_view text) const {
  const Token& token = m_tokens[index];
  if (!token.escaped) {
    return m_text.substr(token.begin, token.end - token.begin) == text;
  }
  return string(index) == text;
}

}  // namespace penwhisk
