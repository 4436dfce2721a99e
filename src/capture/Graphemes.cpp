/*
 * Indexes UTF-8 text by grapheme clusters with Qt. The constructor decodes the text to UTF-16,
 * maps each UTF-16 offset to its UTF-8 byte offset, and stores the byte offset of every grapheme
 * boundary. Slicing by characters then becomes a plain byte substring of the re-encoded text. Free
 * helpers count characters and UTF-16 units, trim Unicode white space, collapse runs of word
 * joiners and read the first scalar.
 */
#include "capture/Graphemes.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace penwhisk {

namespace {

// Gives the UTF-8 byte width of one UTF-16 unit that is not part of a pair: U+00E9 takes 2 bytes,
// U+20AC takes 3.
std::size_t utf8Width(char16_t unit) {
  if (unit < 0x80) {
    return 1;
  }
  return unit < 0x800 ? 2 : 3;
}

bool isWhitespaceOrNewline(char32_t c) {
  // Covers tab through carriage return, plus next line (U+0085).
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
    return true;
  }
  const QChar::Category category = QChar::category(c);
  return category == QChar::Separator_Space || category == QChar::Separator_Line ||
         category == QChar::Separator_Paragraph;
}

}  // namespace

GraphemeString::GraphemeString(std::string_view utf8) {
  const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  // Invalid UTF-8 was replaced while decoding: index the decoded text so offsets agree.
  m_text = s.toStdString();

  // byteAt[i] is the UTF-8 byte offset of UTF-16 index i. The extra last slot holds the total, so
  // a boundary at the very end also maps.
  std::vector<std::size_t> byteAt(static_cast<std::size_t>(s.size()) + 1, 0);
  std::size_t bytes = 0;
  for (qsizetype i = 0; i < s.size(); ++i) {
    byteAt[static_cast<std::size_t>(i)] = bytes;
    const QChar c = s.at(i);
    // A surrogate pair is one 4-byte scalar. Both halves get the pair's start offset.
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
      byteAt[static_cast<std::size_t>(i) + 1] = bytes;
      bytes += 4;
      ++i;
    } else {
      bytes += utf8Width(c.unicode());
    }
  }
  byteAt.back() = bytes;

  m_bounds.push_back(0);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  // toNextBoundary returns -1 once no boundary is left, which ends the loop. Each boundary is
  // translated through byteAt into a byte offset.
  for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary()) {
    m_bounds.push_back(byteAt[static_cast<std::size_t>(b)]);
  }
  // Guarantees the end offset is present. For empty text the bounds stay {0}, so count() is 0.
  if (m_bounds.back() != bytes) {
    m_bounds.push_back(bytes);
  }
}

std::string GraphemeString::at(std::int64_t index) const {
  return slice(index, index + 1);
}

std::string GraphemeString::slice(std::int64_t from, std::int64_t to) const {
  // On a 4-character text, slice(-3, 50) returns all of it and slice(3, 1) returns "".
  from = std::clamp<std::int64_t>(from, 0, count());
  to = std::clamp<std::int64_t>(to, from, count());
  const std::size_t begin = m_bounds[static_cast<std::size_t>(from)];
  const std::size_t end = m_bounds[static_cast<std::size_t>(to)];
  return m_text.substr(begin, end - begin);
}

std::int64_t characterCount(std::string_view utf8) {
  return GraphemeString(utf8).count();
}

std::int64_t utf16Length(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).size();
}

std::string trimmed(std::string_view utf8) {
  const std::u32string scalars =
      QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU32String();
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  // Works on scalars, so multi-byte separators such as U+3000 are trimmed as well.
  while (begin < end && isWhitespaceOrNewline(scalars[begin])) {
    ++begin;
  }
  while (end > begin && isWhitespaceOrNewline(scalars[end - 1])) {
    --end;
  }
  return QString::fromStdU32String(scalars.substr(begin, end - begin)).toStdString();
}

std::string collapseWordJoiners(std::string_view utf8) {
  const std::string triple =
      std::string(kWordJoiner) + std::string(kWordJoiner) + std::string(kWordJoiner);
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  // Scans left to right without overlap: five joiners become one from the first triple, followed
  // by the two that remain.
  while (i < utf8.size()) {
    if (utf8.substr(i, triple.size()) == triple) {
      out += kWordJoiner;
      i += triple.size();
    } else {
      out += utf8[i];
      ++i;
    }
  }
  return out;
}

char32_t firstScalar(std::string_view utf8) {
  const std::u32string scalars =
      QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU32String();
  return scalars.empty() ? 0 : scalars.front();
}

}  // namespace penwhisk
