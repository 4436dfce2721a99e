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

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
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

void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool JsonLite::parseString(std::uint32_t& at, bool& escaped) {
  // `at` is just past the opening quote; on success it is at the closing quote.
  const char* const text = m_text.data();
  const std::uint32_t size = static_cast<std::uint32_t>(m_text.size());
  escaped = false;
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
      return true;
    }
    if (c < 0x20) {
      return false;
    }
    if (c != '\\') {
      ++at;
      continue;
    }
    escaped = true;
    if (at + 1 >= size) {
      return false;
    }
    const char e = text[at + 1];
    if (e == 'u') {
      if (at + 6 > size) {
        return false;
      }
      const long unit = hex4(text + at + 2);
      if (unit < 0) {
        return false;
      }
      at += 6;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return false;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (at + 6 > size || text[at] != '\\' || text[at + 1] != 'u') {
          return false;
        }
        const long low = hex4(text + at + 2);
        if (low < 0xDC00 || low > 0xDFFF) {
          return false;
        }
        at += 6;
      }
      continue;
    }
    if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
      return false;
    }
    at += 2;
  }
  return false;
}

bool JsonLite::parseNumber(std::uint32_t& at, Kind& kind) {
  const char* const text = m_text.data();
  const std::uint32_t size = static_cast<std::uint32_t>(m_text.size());
  const std::uint32_t start = at;
  kind = Kind::integer;
  if (at < size && text[at] == '-') {
    ++at;
  }
  if (at >= size || !isDigit(text[at])) {
    return false;
  }
  if (text[at] == '0') {
    ++at;
  } else {
    while (at < size && isDigit(text[at])) {
      ++at;
    }
  }
  if (at < size && text[at] == '.') {
    kind = Kind::number;
    ++at;
    if (at >= size || !isDigit(text[at])) {
      return false;
    }
    while (at < size && isDigit(text[at])) {
      ++at;
    }
  }
  // Exponents can overflow, and long numbers change representation in the full library: leave
  // both to it.
  if (at < size && (text[at] == 'e' || text[at] == 'E')) {
    return false;
  }
  return at - start <= 18;
}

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
    while (at < size && isSpace(data[at])) {
      ++at;
    }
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
      Token& container = m_tokens[m_open.back()];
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
      bool escaped = false;
      const std::uint32_t begin = ++at;
      if (!parseString(at, escaped) || escaped) {
        return false;  // escaped keys are left to the full library
      }
      addToken() = {Kind::string, false, begin, at, m_count + 1, 0};
      ++at;
      while (at < size && isSpace(data[at])) {
        ++at;
      }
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
      std::uint32_t look = at;
      while (look < size && isSpace(data[look])) {
        ++look;
      }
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
      value.kind = Kind::string;
      value.begin = ++at;
      if (!parseString(at, value.escaped)) {
        return false;
      }
      value.end = at++;
    } else if (c == '-' || isDigit(c)) {
      if (!parseNumber(at, value.kind)) {
        return false;
      }
      value.end = at;
    } else if (size - at >= 4 && std::memcmp(data + at, "true", 4) == 0) {
      value.kind = Kind::boolean;
      at += 4;
    } else if (size - at >= 5 && std::memcmp(data + at, "false", 5) == 0) {
      value.kind = Kind::boolean;
      at += 5;
    } else if (size - at >= 4 && std::memcmp(data + at, "null", 4) == 0) {
      value.kind = Kind::null;
      at += 4;
    } else {
      return false;
    }
    if (value.kind == Kind::boolean || value.kind == Kind::null) {
      value.end = at;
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

std::optional<std::uint32_t> JsonLite::member(std::uint32_t object, std::string_view key) const {
  const Token& container = m_tokens[object];
  if (container.kind != Kind::object) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> found;
  std::uint32_t at = object + 1;
  for (std::uint32_t i = 0; i < container.count; ++i) {
    const Token& name = m_tokens[at];
    const std::uint32_t value = at + 1;
    if (m_text.substr(name.begin, name.end - name.begin) == key) {
      found = value;
    }
    at = m_tokens[value].next;
  }
  return found;
}

std::optional<std::uint32_t> JsonLite::presentMember(std::uint32_t object,
                                                     std::string_view key) const {
  const auto found = member(object, key);
  if (found && m_tokens[*found].kind == Kind::null) {
    return std::nullopt;
  }
  return found;
}

std::string JsonLite::string(std::uint32_t index) const {
  const Token& token = m_tokens[index];
  const std::string_view raw = m_text.substr(token.begin, token.end - token.begin);
  if (!token.escaped) {
    return std::string(raw);
  }
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out.push_back(raw[i]);
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        unsigned long cp = static_cast<unsigned long>(hex4(raw.data() + i + 1));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const auto low = static_cast<unsigned long>(hex4(raw.data() + i + 3));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        appendUtf8(out, cp);
        break;
      }
      default:  // '"', '\\', '/'
        out.push_back(e);
        break;
    }
  }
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
