#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwhisk {

/// The unit a toolkit counts text offsets in over AT-SPI: GTK counts code points, Qt counts
/// UTF-16 code units.
enum class TextUnit { codePoint, utf16 };

/// Picks the unit of an element's offsets. Where the text tells the units apart (it holds
/// characters outside the Basic Multilingual Plane) the reported character count decides;
/// otherwise the toolkit name does ("Qt" counts UTF-16) — and then both agree anyway.
TextUnit detectTextUnit(std::string_view utf8, std::int64_t reportedCount,
                        std::string_view toolkitName);

/// Gecko (Firefox, Thunderbird) counts offsets in UTF-16 units but hands out text in code points:
/// to make the two counts agree it puts an invisible U+FEFF after every character outside the
/// Basic Multilingual Plane. The text without those fillers, when `utf8` has that shape (every
/// such character followed by one); nothing otherwise.
std::optional<std::string> withoutGeckoFillers(std::string_view utf8);

/// An element's text indexed both ways: toolkit offsets and characters (grapheme clusters),
/// the core's unit.
class TextOffsets final {
 public:
  /// A negative offset: AT-SPI's "no caret" (-1), kept as the core's "no location".
  static constexpr std::int64_t kNoLocation = -1;

  TextOffsets(std::string_view utf8, TextUnit unit);
  /// The text as the toolkit handed it out, with `reportedCount` its character count (-1 when
  /// not asked): the unit as `detectTextUnit` finds it, and Gecko's fillers taken out (its
  /// offsets then count UTF-16 units of the text without them).
  static TextOffsets fromToolkit(std::string_view utf8, std::int64_t reportedCount,
                                 std::string_view toolkitName);

  /// Characters in the text.
  std::int64_t count() const { return static_cast<std::int64_t>(m_bounds.size()) - 1; }
  /// Toolkit offset of character `index`, clamped to the text.
  std::int64_t toUnits(std::int64_t index) const;
  /// Character index of toolkit offset `offset`. An offset inside a character gives that
  /// character, or the next one when `roundUp` (the end of a range keeps the whole character).
  /// A negative offset gives `kNoLocation`: it is no position in the text, not its start.
  std::int64_t toCharacters(std::int64_t offset, bool roundUp = false) const;
  /// The character that starts at or holds UTF-8 byte `byte` of the text, clamped to it.
  std::int64_t characterAtByte(std::size_t byte) const;
  /// Characters [from, to) as UTF-8, both clamped.
  std::string slice(std::int64_t from, std::int64_t to) const;
  const std::string& text() const { return m_text; }
  /// The paragraph (0 for the first; paragraphs end with a line feed) of character `index`.
  std::int64_t paragraphOf(std::int64_t index) const;
  /// The first character of paragraph `paragraph`; nothing past the last one.
  std::optional<std::int64_t> paragraphStart(std::int64_t paragraph) const;

 private:
  std::string m_text;
  std::vector<std::int64_t> m_bounds;     // toolkit offset of each character start, then the end
  std::vector<std::size_t> m_byteBounds;  // the same in UTF-8 bytes
};

}  // namespace penwhisk
