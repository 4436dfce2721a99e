#pragma once

#include <QImage>
#include <QString>
#include <QStringView>
#include <QWidget>

#include "overlay/views/StreamingTextLayout.h"

class QVariantAnimation;

namespace penwhisk {

/// The streamed answer as the result view shows it: plain text, wrapped, selectable with the
/// mouse (double-click selects a word; Ctrl+A, Ctrl+C and the context menu copy), and every
/// change cross-fades from what was on screen. Appending lays out only the end of the text
/// (`StreamingTextLayout`) and paints only what is visible, so a long answer costs no more per
/// piece than a short one.
///
/// What is on screen when the text changes is kept as a picture in the view's own coordinates,
/// so lines that did not change stay in place while the content scrolls, and it dissolves into a
/// rendering of the new text that is refreshed on every frame (so a selection made meanwhile
/// shows). A change during a fade starts from the blend on screen. The pictures are reused: a
/// stream of pieces allocates nothing while the visible area keeps its size.
class StreamingTextView final : public QWidget {
  Q_OBJECT

 public:
  /// `padding` points of room on every side of the text.
  StreamingTextView(int padding, int fadeMs, QWidget* parent = nullptr);

  /// The whole text (the layout's own; no copy).
  const QString& text() const { return m_layout.text(); }
  /// Replaces the text, fading out what was shown.
  void setText(const QString& text);
  /// Adds `piece` at the end, fading out what was shown.
  void append(QStringView piece);

  /// The padded text's height at `width`; without a layout at that width it is measured on a
  /// copy (the whole text).
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }
  QSize sizeHint() const override;
  /// Lays the text out at `width` (the padded width), if it is not laid out there already.
  void prepareWidth(int width);

  /// Room around the text on every side.
  int padding() const { return m_padding; }

  /// Selects from `anchor` to `position` (positions of `text()`, in either order).
  void setSelection(int anchor, int position);
  /// The selected positions [start, end) of `text()`.
  int selectionStart() const { return std::min(m_anchor, m_position); }
  int selectionEnd() const { return std::max(m_anchor, m_position); }
  QString selectedText() const;
  void selectAll();
  /// Copies the selection to the clipboard (nothing without one).
  void copy() const;

  /// The eased share of the newest text in the fade (1 once it is over).
  double progress() const { return m_progress; }
  /// The text that is fading out; empty once the fade is over.
  QString previousText() const;
  QVariantAnimation* fade() const { return m_fade; }
  const StreamingTextLayout& textLayout() const { return m_layout; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QRect visibleArea() const;
  /// The position between characters nearest to `point`, or of the character under it.
  int positionAt(QPointF point, bool onCharacter = false) const;
  void beginChange();
  void showFrame(double progress);
  void paintText(QPainter& painter, const QRect& area) const;
  void prepare(QImage& image, QSize size) const;
  void renderInto(QImage& image, const QRect& area) const;
  void renderCurrent();
  void blend(const QRect& area);

  int m_padding;
  StreamingTextLayout m_layout;
  int m_anchor = 0;
  int m_position = 0;
  bool m_selecting = false;

  QVariantAnimation* m_fade;
  double m_progress = 1.0;
  // What is fading out: the text before the last append (its length; holding a copy would make
  // the next append copy the whole text), or the text that the last replacement replaced.
  qsizetype m_previousLength = 0;
  bool m_replaced = false;
  QString m_replacedText;
  QImage m_previous;
  QPoint m_previousOrigin;
  QImage m_current;
  QPoint m_currentOrigin;
  QImage m_fadedIn;
  QImage m_blend;
};

}  // namespace penwhisk
