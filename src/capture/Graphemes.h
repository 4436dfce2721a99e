#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace penwhisk {

/// UTF-8 text indexed by characters in the sense of extended grapheme clusters (UAX #29), the
/// unit of every text position and length in the core.
class GraphemeString final {
 public:
  explicit GraphemeString(std::string_view utf8);

  std::int64_t count() const { return static_cast<std::int64_t>(m_bounds.size()) - 1; }
  bool empty() const { return count() == 0; }
  /// Character `index` (0-based); "" when out of range.
  std::string at(std::int64_t index) const;
  /// Characters [from, to), both clamped to [0, count()].
  std::string slice(std::int64_t from, std::int64_t to) const;
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
  std::vector<std::size_t> m_bounds;  // byte offset of each character start, then the end
};

/// Number of characters (grapheme clusters) of the text.
std::int64_t characterCount(std::string_view utf8);
/// Length of the text in UTF-16 code units.
std::int64_t utf16Length(std::string_view utf8);
/// The text without leading and trailing white space and newlines (Unicode space, line and
/// paragraph separators, tab, line feed through carriage return, next line U+0085).
std::string trimmed(std::string_view utf8);
/// Every run of three word joiners (U+2060) becomes one, left to right without overlap.
std::string collapseWordJoiners(std::string_view utf8);
/// The first Unicode scalar of the text; 0 for an empty text.
char32_t firstScalar(std::string_view utf8);

inline constexpr std::string_view kWordJoiner = "\u2060";

}  // namespace penwhisk
