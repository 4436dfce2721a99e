#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwhisk {

/// A small, fast, validating JSON reader for the payloads of a stream: it parses one document
/// into a flat list of tokens that point into the text (nothing is copied or unescaped until
/// asked for). It answers only when it is sure to agree with the full JSON library; anything
/// unusual (escaped keys, exponents, very deep nesting, invalid JSON) makes `parse` return
/// false and the caller takes the full library's slower path.
class JsonLite final {
 public:
  enum class Kind : std::uint8_t { object, array, string, integer, number, boolean, null };

  struct Token {
    Kind kind;
    bool escaped;         // a string with escape sequences
    std::uint32_t begin;  // into the text; for strings the first byte after the quote
    std::uint32_t end;    // for strings the closing quote
    std::uint32_t next;   // the token after this value and all it holds
    std::uint32_t count;  // members of an object, elements of an array
  };

  /// Parses `text` (valid UTF-8 is the caller's check). The text must outlive the reader's use.
  bool parse(std::string_view text);

  const Token& token(std::uint32_t index) const { return m_tokens[index]; }
  static constexpr std::uint32_t kRoot = 0;

  /// Index returned by `find` when there is no such member.
  static constexpr std::uint32_t kNone = 0xFFFFFFFFU;

  /// The value of the last member named `key` of the object at `object` (the full library keeps
  /// the last of repeated keys), or `kNone`. Inline and without an optional: shape checks call
  /// it many times per payload.
  std::uint32_t find(std::uint32_t object, std::string_view key) const {
    const Token& container = m_tokens[object];
    if (container.kind != Kind::object) {
      return kNone;
    }
    std::uint32_t found = kNone;
    std::uint32_t at = object + 1;
    for (std::uint32_t i = 0; i < container.count; ++i) {
      const Token& name = m_tokens[at];
      if (name.end - name.begin == key.size() &&
          std::memcmp(m_text.data() + name.begin, key.data(), key.size()) == 0) {
        found = at + 1;
      }
      at = m_tokens[at + 1].next;
    }
    return found;
  }
  /// The same, with null treated as absent.
  std::uint32_t findPresent(std::uint32_t object, std::string_view key) const {
    const std::uint32_t found = find(object, key);
    return found != kNone && m_tokens[found].kind == Kind::null ? kNone : found;
  }
  /// `find` as an optional.
  std::optional<std::uint32_t> member(std::uint32_t object, std::string_view key) const {
    const std::uint32_t found = find(object, key);
    return found == kNone ? std::nullopt : std::optional<std::uint32_t>(found);
  }
  /// `findPresent` as an optional.
  std::optional<std::uint32_t> presentMember(std::uint32_t object, std::string_view key) const {
    const std::uint32_t found = findPresent(object, key);
    return found == kNone ? std::nullopt : std::optional<std::uint32_t>(found);
  }
  /// The index of each element of the array at `array`, in order: first is `array + 1`, then
  /// follow `token(i).next`.
  std::uint32_t firstChild(std::uint32_t container) const { return container + 1; }

  /// The bytes of a scalar as written (a string's without its quotes and unresolved).
  std::string_view raw(std::uint32_t index) const {
    return m_text.substr(m_tokens[index].begin, m_tokens[index].end - m_tokens[index].begin);
  }
  /// The text of the string at `index`, escapes resolved.
  std::string string(std::uint32_t index) const;
  /// Whether the string at `index` equals `text` (escapes resolved).
  bool stringEquals(std::uint32_t index, std::string_view text) const;

 private:
  // The next token slot; the list only grows, so a reader reused for many payloads stops
  // allocating.
  Token& addToken() {
    if (m_count == m_tokens.size()) {
      m_tokens.resize(m_tokens.empty() ? 64 : m_tokens.size() * 2);
    }
    return m_tokens[m_count++];
  }

  std::string_view m_text;
  std::vector<Token> m_tokens;
  std::uint32_t m_count = 0;          // tokens of the current document
  std::vector<std::uint32_t> m_open;  // indices of the containers being read
};

}  // namespace penwhisk
