/*
 * Draws a button without a bezel and a thin separator. PlainButton sizes itself from its text and
 * icon plus the padding. It paints an optional rounded fill, dims the label when disabled or
 * pressed, then draws the icon at the left and centres the text in the remaining space. Divider
 * paints a faint line in the window-text colour at 18% alpha.
 */
#include "overlay/views/PlainButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace penwhisk {

PlainButton::PlainButton(const QString& text, QMargins padding, QWidget* parent)
    : QAbstractButton(parent), m_padding(padding) {
  setText(text);
  setCursor(Qt::ArrowCursor);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PlainButton::setBackground(const QColor& color, double cornerRadius) {
  m_background = color;
  m_cornerRadius = cornerRadius;
  // Repaints at once, since neither value affects the size hint.
  update();
}

QSize PlainButton::sizeHint() const {
  const QFontMetrics metrics(font());
  QSize label(0, 0);
  if (!text().isEmpty()) {
    label = QSize(metrics.horizontalAdvance(text()), metrics.height());
  }
  if (!icon().isNull()) {
    const QSize iconSz = iconSize();
    // A 4-point gap is counted only when both icon and text exist; e.g. text 40 wide and a
    // 16-point icon give 60.
    label.setWidth(label.width() + iconSz.width() + (text().isEmpty() ? 0 : 4));
    label.setHeight(std::max(label.height(), iconSz.height()));
  }
  // Padding is added on each side; e.g. margins of 6 left and right turn 60 into 72.
  return label.grownBy(m_padding);
}

void PlainButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_background.isValid()) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(shape, m_background);
  }
  if (!isEnabled()) {
    // Opacity is set after the fill, so only the icon and text dim: 0.4 when disabled, 0.55 while
    // held down.
    painter.setOpacity(0.4);
  } else if (isDown()) {
    painter.setOpacity(0.55);
  }
  QRect content = rect().marginsRemoved(m_padding);
  if (!icon().isNull()) {
    const QSize iconSz = iconSize();
    const QRect iconRect(content.left(), content.top() + (content.height() - iconSz.height()) / 2,
                         iconSz.width(), iconSz.height());
    // An icon alone is centred in the content; next to text it sits at the left, centred
    // vertically.
    const QRect target =
        text().isEmpty() ? QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, iconSz, content)
                         : iconRect;
    icon().paint(&painter, target);
    // QRect::right() is left + width - 1, so the text starts 4 points past the icon, the gap
    // sizeHint reserved.
    content.setLeft(iconRect.right() + 5);
  }
  if (!text().isEmpty()) {
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, text());
  }
}

Divider::Divider(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), m_orientation(orientation) {
  if (orientation == Qt::Vertical) {
    // A 1-point line in a frame 16 points high, with 4 points of padding left and right.
    setFixedSize(9, 16);
  } else {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor line = palette().color(QPalette::WindowText);
  line.setAlphaF(0.18f);
  if (m_orientation == Qt::Vertical) {
    // A gray base is drawn first, then the translucent line over the same 1-point column at x = 4.
    painter.fillRect(QRectF(4, 0, 1, height()), QColor(128, 128, 128, 77));
    painter.fillRect(QRectF(4, 0, 1, height()), line);
  } else {
    painter.fillRect(rect(), line);
  }
}

}  // namespace penwhisk
