/*
 * Maps between a toolkit's text offsets (code points or UTF-16 units) and grapheme-cluster
 * character indices, with UTF-8 byte positions kept alongside. fromToolkit either strips Gecko's
 * U+FEFF fillers or picks the unit with detectTextUnit, then builds a TextOffsets. The constructor
 * walks the decoded text once, recording for each UTF-16 position its toolkit offset and byte
 * offset. It then samples those values at every grapheme boundary into m_bounds and m_byteBounds.
 * Every later query is a clamped lookup or a binary search on those two sorted arrays, whose last
 * entry is the text's end.
 */
#include "platform/linux/TextOffsets.h"

#include <QList>
#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace penwhisk {

namespace {

// UTF-8 length of one code point: for example 'é' (U+00E9) is below 0x800, so it takes 2 bytes.
std::size_t utf8Width(char32_t c) {
  if (c < 0x80) {
    return 1;
  }
  if (c < 0x800) {
    return 2;
  }
  return c < 0x10000 ? 3 : 4;
}

}  // namespace

TextUnit detectTextUnit(std::string_view utf8, std::int64_t reportedCount,
                        std::string_view toolkitName) {
  const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  const auto utf16 = static_cast<std::int64_t>(s.size());
  // The two counts differ only when the text holds a surrogate pair. For example, one emoji is 2
  // UTF-16 units but 1 code point, so a reported count of 2 means UTF-16.
  const auto codePoints = static_cast<std::int64_t>(s.toUcs4().size());
  if (utf16 != codePoints) {
    if (reportedCount == utf16) {
      return TextUnit::utf16;
    }
    if (reportedCount == codePoints) {
      return TextUnit::codePoint;
    }
  }
  // Without an astral character both units give the same offsets, so the toolkit name only settles
  // the label.
  return toolkitName == "Qt" || toolkitName == "qt" ? TextUnit::utf16 : TextUnit::codePoint;
}

std::optional<std::string> withoutGeckoFillers(std::string_view utf8) {
  const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  constexpr QChar kFiller(0xFEFF);
  QString out;
  out.reserve(s.size());
  bool astral = false;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s.at(i);
    // A pair not followed by U+FEFF means the text does not have Gecko's shape. A lone surrogate,
    // or a filler that follows no pair, is copied unchanged by the else branch.
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
      if (i + 2 >= s.size() || s.at(i + 2) != kFiller) {
        return std::nullopt;  // not Gecko's shape: leave the text as it is
      }
      out.append(c).append(s.at(i + 1));
      // Steps past the low surrogate and the filler after it; the loop's own increment adds the
      // third step.
      i += 2;
      astral = true;
    } else {
      out.append(c);
    }
  }
  // Nothing was removed when no pair was seen, so the input is returned as it came rather than
  // re-encoded.
  if (!astral) {
    return std::string(utf8);
  }
  return out.toStdString();
}

TextOffsets TextOffsets::fromToolkit(std::string_view utf8, std::int64_t reportedCount,
                                     std::string_view toolkitName) {
  if (toolkitName == "Gecko" || toolkitName == "gecko") {
    // Offsets are taken as UTF-16 of the stripped text only when the filler shape holds; otherwise
    // the usual detection applies to the text as given.
    if (const std::optional<std::string> text = withoutGeckoFillers(utf8)) {
      return TextOffsets(*text, TextUnit::utf16);
    }
  }
  return TextOffsets(utf8, detectTextUnit(utf8, reportedCount, toolkitName));
}

TextOffsets::TextOffsets(std::string_view utf8, TextUnit unit) {
  const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  // Invalid UTF-8 was replaced while decoding: index the decoded text so offsets agree.
  m_text = s.toStdString();

  // Toolkit offset and byte offset of every UTF-16 position.
  std::vector<std::int64_t> unitAt(static_cast<std::size_t>(s.size()) + 1, 0);
  std::vector<std::size_t> byteAt(static_cast<std::size_t>(s.size()) + 1, 0);
  std::int64_t units = 0;
  std::size_t bytes = 0;
  for (qsizetype i = 0; i < s.size(); ++i) {
    unitAt[static_cast<std::size_t>(i)] = units;
    byteAt[static_cast<std::size_t>(i)] = bytes;
    const QChar c = s.at(i);
    // Both halves of a pair get the pair's start offsets. In UTF-16 mode an emoji then advances
    // units by 2 and bytes by 4; in code-point mode it advances units by 1 and bytes by 4.
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
      unitAt[static_cast<std::size_t>(i) + 1] = units;
      byteAt[static_cast<std::size_t>(i) + 1] = bytes;
      units += unit == TextUnit::utf16 ? 2 : 1;
      bytes += 4;
      ++i;
    } else {
      units += 1;
      bytes += utf8Width(c.unicode());
    }
  }
  // The slot past the last unit holds the totals, so a boundary at s.size() maps to the end of the
  // text.
  unitAt.back() = units;
  byteAt.back() = bytes;

  m_bounds.push_back(0);
  m_byteBounds.push_back(0);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  // The first boundary, 0, is already stored; the loop stops once the finder returns no positive
  // position.
  for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary()) {
    m_bounds.push_back(unitAt[static_cast<std::size_t>(b)]);
    m_byteBounds.push_back(byteAt[static_cast<std::size_t>(b)]);
  }
  // Makes the last entry the text's end even if the finder stops short. For empty text both values
  // are 0, no entry is added, and count() stays 0.
  if (m_bounds.back() != units) {
    m_bounds.push_back(units);
    m_byteBounds.push_back(bytes);
  }
}

std::int64_t TextOffsets::toUnits(std::int64_t index) const {
  // Index count() gives the end offset; out-of-range indices clamp to 0 or the end.
  return m_bounds[static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, count()))];
}

std::int64_t TextOffsets::toCharacters(std::int64_t offset, bool roundUp) const {
  if (offset < 0) {
    return kNoLocation;
  }
  if (offset == 0) {
    return 0;
  }
  // First character start at or after the offset.
  const auto it = std::lower_bound(m_bounds.begin(), m_bounds.end(), offset);
  if (it == m_bounds.end()) {
    // An offset past the text's end clamps to count().
    return count();
  }
  const auto index = static_cast<std::int64_t>(it - m_bounds.begin());
  return *it == offset || roundUp ? index : index - 1;
}

std::int64_t TextOffsets::characterAtByte(std::size_t byte) const {
  // Finds the last character start at or before `byte`. With byte bounds {0,4,5}, byte 2 finds 4
  // at index 1 and gives 0; byte 4 finds 5 at index 2 and gives 1.
  const auto it = std::upper_bound(m_byteBounds.begin(), m_byteBounds.end(), byte);
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(it - m_byteBounds.begin()) - 1, 0,
                                  count());
}

std::string TextOffsets::slice(std::int64_t from, std::int64_t to) const {
  from = std::clamp<std::int64_t>(from, 0, count());
  to = std::clamp<std::int64_t>(to, from, count());
  // Slicing by byte bounds keeps whole grapheme clusters, since both ends are character starts.
  const std::size_t begin = m_byteBounds[static_cast<std::size_t>(from)];
  const std::size_t end = m_byteBounds[static_cast<std::size_t>(to)];
  return m_text.substr(begin, end - begin);
}

}  // namespace penwhisk

namespace penwhisk {

std::int64_t TextOffsets::paragraphOf(std::int64_t index) const {
  // Counting line feeds in the bytes before the character's start is exact, because a line feed is
  // always a single byte in UTF-8.
  const std::size_t end =
      m_byteBounds[static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, count()))];
  return static_cast<std::int64_t>(
      std::count(m_text.begin(), m_text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

std::optional<std::int64_t> TextOffsets::paragraphStart(std::int64_t paragraph) const {
  if (paragraph <= 0) {
    return 0;
  }
  std::size_t at = 0;
  // Moves to the byte just after the paragraph-th line feed. A text ending in a line feed then
  // yields count() for the paragraph after it.
  for (std::int64_t found = 0; found < paragraph; ++found) {
    at = m_text.find('\n', at);
    if (at == std::string::npos) {
      return std::nullopt;
    }
    ++at;
  }
  // Maps that byte to the first character starting at or after it.
  const auto it = std::lower_bound(m_byteBounds.begin(), m_byteBounds.end(), at);
  return static_cast<std::int64_t>(it - m_byteBounds.begin());
}

}  // namespace penwhisk
