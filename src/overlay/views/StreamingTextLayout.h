#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringView>
#include <memory>
#include <vector>

class QPainter;
class QPalette;
class QTextLayout;

namespace penwhisk {

/// The wrapped lines of a text that grows at its end, as a streamed answer does. Appending lays
/// out again only the last line of the text and what was appended: the lines before it keep
/// their layout, so a piece costs the same however much text came before it. Paragraphs end at
/// '\n'; lines break at word boundaries (anywhere in a word wider than the line), the same
/// breaks a layout of the whole text gives.
///
/// Positions are UTF-16 offsets into `text()`; coordinates are relative to the top-left corner of
/// the first line.
class StreamingTextLayout final {
 public:
  StreamingTextLayout();
  ~StreamingTextLayout();
  StreamingTextLayout(const StreamingTextLayout&) = delete;
  StreamingTextLayout& operator=(const StreamingTextLayout&) = delete;

  /// A new font or width lays the whole text out again.
  void setFont(const QFont& font);
  void setWidth(double width);
  double width() const { return m_width; }

  const QString& text() const { return m_text; }
  /// Replaces the text (lays it all out).
  void setText(const QString& text);
  /// Adds `piece` at the end.
  void append(QStringView piece);

  /// The height of all lines.
  double height() const;
  int lineCount() const;
  /// The first position of each line, in order.
  std::vector<int> lineStarts() const;
  /// How many characters the last change laid out (again).
  qsizetype charactersLaidOutByLastChange() const { return m_laidOut; }

  /// Draws the lines that meet `clip` (layout coordinates) at `origin`, with the positions
  /// [selectionStart, selectionEnd) highlighted in the palette's highlight colours.
  void draw(QPainter& painter, QPointF origin, const QRectF& clip, int selectionStart,
            int selectionEnd, const QPalette& palette) const;

  /// The position nearest to `point`: on the line at its height (the first or last line above
  /// or below all of them), between the characters nearest to its x, or with `onCharacter` the
  /// position of the character under it.
  int positionAt(QPointF point, bool onCharacter = false) const;
  /// The rectangle of the line that holds `position`, from the position's x to the next
  /// position's (an empty width at a line's end).
  QRectF characterRect(int position) const;

 private:
  /// Lines of one QTextLayout over [start, end) of the text, all in one paragraph. Only the
  /// first `lines` lines are in use: a later segment lays out again from where they stop.
  struct Segment {
    std::unique_ptr<QTextLayout> layout;
    int start = 0;
    int end = 0;
    int lines = 0;
    double top = 0;
    double height = 0;
  };

  void layOutFrom(int position);
  void addSegment(int start, int end);
  /// The segment holding `position` (the last one for the end of the text).
  std::size_t segmentAt(int position) const;
  std::size_t segmentAtY(double y) const;

  QFont m_font;
  double m_width = 0;
  QString m_text;
  std::vector<Segment> m_segments;
  qsizetype m_laidOut = 0;
};

}  // namespace penwhisk
