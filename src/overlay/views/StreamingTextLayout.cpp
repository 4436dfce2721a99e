/*
 * Keeps the text as a list of segments, each a QTextLayout over part of one paragraph, stacked by
 * their top offsets. layOutFrom drops every segment that starts at or after a position and
 * rebuilds from there, one segment per '\n'-delimited paragraph. append trims the last segment
 * back to the lines before its last one and restarts at that line's start, so only that line and
 * the new text are shaped again. Queries find segments by binary search on start or top, and draw
 * paints only the segments that meet the clip.
 */
#include "overlay/views/StreamingTextLayout.h"

#include <QPainter>
#include <QPalette>
#include <QTextLayout>
#include <algorithm>

namespace penwhisk {

namespace {

// Keeps a line that starts where the clip ends out of QTextLayout::draw, which draws a line
// whose top equals the clip's bottom.
constexpr double kBelowLastLine = 0.5;

}  // namespace

StreamingTextLayout::StreamingTextLayout() = default;
StreamingTextLayout::~StreamingTextLayout() = default;

void StreamingTextLayout::setFont(const QFont& font) {
  if (font == m_font) {
    return;
  }
  m_font = font;
  // Every line break depends on the font, so the whole text is laid out again.
  layOutFrom(0);
}

void StreamingTextLayout::setWidth(double width) {
  if (width == m_width) {
    return;
  }
  m_width = width;
  layOutFrom(0);
}

void StreamingTextLayout::setText(const QString& text) {
  // No equality check: the same text is still laid out again.
  m_text = text;
  layOutFrom(0);
}

void StreamingTextLayout::append(QStringView piece) {
  if (piece.isEmpty()) {
    return;
  }
  m_text.append(piece);
  // No segments means nothing was laid out yet, so the whole text is laid out.
  if (m_segments.empty()) {
    layOutFrom(0);
    return;
  }
  // Only the last line can change: what is appended may join its last word. The lines before it
  // keep their breaks, since a longer text after them never fits where it did not.
  Segment& last = m_segments.back();
  // A one-line segment is rebuilt whole from its start.
  if (last.lines < 2) {
    layOutFrom(last.start);
    return;
  }
  const QTextLine lastLine = last.layout->lineAt(last.lines - 1);
  const int restart = last.start + lastLine.textStart();
  // The segment keeps its earlier lines; its height is cut to the dropped line's top. Its end
  // moves to restart, so the new segment continues it as the same paragraph. E.g. start 100, 3
  // lines, third line at 80: restart 180.
  last.lines -= 1;
  last.height = lastLine.y();
  last.end = restart;
  // The trimmed segment starts before restart, so layOutFrom keeps it.
  layOutFrom(restart);
}

void StreamingTextLayout::layOutFrom(int position) {
  // Reset here; addSegment adds each segment's length as it is built.
  m_laidOut = 0;
  // Segments are in text order, so those at or after the position are all at the back.
  while (!m_segments.empty() && m_segments.back().start >= position) {
    m_segments.pop_back();
  }
  // Empty text leaves no segments, so height() is 0.
  if (m_text.isEmpty()) {
    return;
  }
  int start = position;
  for (;;) {
    const auto newline = m_text.indexOf(QLatin1Char('\n'), start);
    // A text ending in '\n' still gets a final empty segment after it.
    const int end = newline < 0 ? static_cast<int>(m_text.size()) : static_cast<int>(newline);
    addSegment(start, end);
    if (newline < 0) {
      return;
    }
    // Skipping the newline keeps it out of every segment; the gap of one between end and the next
    // start marks a new paragraph for addSegment.
    start = end + 1;
  }
}

void StreamingTextLayout::addSegment(int start, int end) {
  Segment segment;
  segment.start = start;
  segment.end = end;
  bool rightToLeft = false;
  if (!m_segments.empty()) {
    const Segment& previous = m_segments.back();
    // Each segment sits directly below the one before.
    segment.top = previous.top + previous.height;
    // A segment that goes on with the previous one's paragraph keeps that paragraph's direction.
    if (previous.end == start) {
      rightToLeft = previous.layout->textOption().textDirection() == Qt::RightToLeft;
    } else {
      // A new paragraph takes its direction from its own text.
      rightToLeft = QStringView(m_text).mid(start, end - start).isRightToLeft();
    }
  } else {
    rightToLeft = QStringView(m_text).mid(start, end - start).isRightToLeft();
  }
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  segment.layout = std::make_unique<QTextLayout>(m_text.mid(start, end - start), m_font);
  segment.layout->setTextOption(option);
  // Keeps the shaped glyphs: the visible lines are drawn again on every frame.
  segment.layout->setCacheEnabled(true);
  segment.layout->beginLayout();
  double y = 0;
  for (QTextLine line = segment.layout->createLine(); line.isValid();
       line = segment.layout->createLine()) {
    // A negative width is laid out as 0.
    line.setLineWidth(std::max(0.0, m_width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  segment.layout->endLayout();
  segment.lines = segment.layout->lineCount();
  segment.height = y;
  m_laidOut += end - start;
  m_segments.push_back(std::move(segment));
}

double StreamingTextLayout::height() const {
  return m_segments.empty() ? 0.0 : m_segments.back().top + m_segments.back().height;
}

int StreamingTextLayout::lineCount() const {
  int count = 0;
  for (const Segment& segment : m_segments) {
    count += segment.lines;
  }
  return count;
}

std::vector<int> StreamingTextLayout::lineStarts() const {
  std::vector<int> starts;
  for (const Segment& segment : m_segments) {
    for (int i = 0; i < segment.lines; ++i) {
      starts.push_back(segment.start + segment.layout->lineAt(i).textStart());
    }
  }
  return starts;
}

std::size_t StreamingTextLayout::segmentAt(int position) const {
  const auto after =
      std::upper_bound(m_segments.begin(), m_segments.end(), position,
                       [](int p, const Segment& segment) { return p < segment.start; });
  // upper_bound finds the first segment starting after the position, and the one before it holds
  // the position. With starts 0, 10 and 25, position 12 gives segment 1; positions before the
  // first start give 0.
  return after == m_segments.begin() ? 0 : static_cast<std::size_t>(after - m_segments.begin()) - 1;
}

std::size_t StreamingTextLayout::segmentAtY(double y) const {
  const auto below =
      std::upper_bound(m_segments.begin(), m_segments.end(), y,
                       [](double v, const Segment& segment) { return v < segment.top; });
  // The same search on tops: the segment whose top is the last at or above y.
  return below == m_segments.begin() ? 0 : static_cast<std::size_t>(below - m_segments.begin()) - 1;
}

void StreamingTextLayout::draw(QPainter& painter, QPointF origin, const QRectF& clip,
                               int selectionStart, int selectionEnd,
                               const QPalette& palette) const {
  for (std::size_t i = segmentAtY(clip.top()); i < m_segments.size(); ++i) {
    const Segment& segment = m_segments[i];
    // Segments are sorted by top, so none after this one can meet the clip.
    if (segment.top > clip.bottom()) {
      break;
    }
    QList<QTextLayout::FormatRange> selections;
    // The selection is clipped to this segment and made relative to its start.
    const int from = std::max(selectionStart, segment.start);
    const int to = std::min(selectionEnd, segment.end);
    if (to > from) {
      QTextLayout::FormatRange range;
      range.start = from - segment.start;
      range.length = to - from;
      range.format.setBackground(palette.highlight());
      range.format.setForeground(palette.highlightedText());
      selections.append(range);
    }
    // The lines in use only, in painter coordinates: QTextLayout skips the lines outside.
    const double top = std::max(clip.top(), segment.top);
    // Capping at the segment's own height keeps out lines a trim left in the layout past `lines`;
    // the next segment draws that text.
    const double bottom = std::min(clip.bottom(), segment.top + segment.height - kBelowLastLine);
    if (bottom < top) {
      continue;
    }
    // The clip becomes a painter rectangle by adding the origin.
    const QRectF lines(origin.x() + clip.left(), origin.y() + top, clip.width(), bottom - top);
    segment.layout->draw(&painter, origin + QPointF(0, segment.top), selections, lines);
  }
}

int StreamingTextLayout::positionAt(QPointF point, bool onCharacter) const {
  if (m_segments.empty()) {
    return 0;
  }
  // A point above the text maps onto the first line.
  if (point.y() < 0) {
    point.setY(0);
  }
  const Segment& segment = m_segments[segmentAtY(point.y())];
  const double y = point.y() - segment.top;
  int index = 0;
  // Only the lines in use are searched, so a point below them lands on the last one.
  while (index + 1 < segment.lines && segment.layout->lineAt(index + 1).y() <= y) {
    ++index;
  }
  const QTextLine line = segment.layout->lineAt(index);
  const int local = line.xToCursor(
      point.x(), onCharacter ? QTextLine::CursorOnCharacter : QTextLine::CursorBetweenCharacters);
  // Kept within the segment, so a result never falls in the newline or the text after it.
  return std::min(segment.start + local, segment.end);
}

QRectF StreamingTextLayout::characterRect(int position) const {
  if (m_segments.empty()) {
    return {};
  }
  const Segment& segment = m_segments[segmentAt(position)];
  // Clamped into the segment; a newline's position maps to its paragraph's end.
  const int local = std::clamp(position - segment.start, 0, segment.end - segment.start);
  QTextLine line = segment.layout->lineForTextPosition(local);
  // A position past the lines in use, e.g. text moved to the next segment by a trim, falls back to
  // the last line in use.
  if (!line.isValid() || line.lineNumber() >= segment.lines) {
    line = segment.layout->lineAt(segment.lines - 1);
  }
  const int lineEnd = line.textStart() + line.textLength();
  const double x = line.cursorToX(local);
  // At a line's end the width is 0.
  const double next = local < lineEnd ? line.cursorToX(local + 1) : x;
  return QRectF(std::min(x, next), segment.top + line.y(), std::abs(next - x), line.height());
}

}  // namespace penwhisk
