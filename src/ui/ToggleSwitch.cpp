/*
 * Paints a checkable button as a pill-shaped track with a round knob, at the right end when
 * checked and the left end when not; the mini flag picks the smaller size and the smaller knob
 * inset.
 */
#include "ui/ToggleSwitch.h"

#include <QPainter>

namespace penwhisk {

ToggleSwitch::ToggleSwitch(QWidget* parent, bool mini) : QAbstractButton(parent), m_mini(mini) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  // Tab focus only, so a click toggles the switch without moving the keyboard focus to it.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
  return m_mini ? QSize(26, 15) : QSize(38, 22);
}

void ToggleSwitch::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = track.height() / 2;
  QColor on = palette().color(QPalette::Highlight);
  QColor off = palette().color(QPalette::Mid);
  if (!isEnabled()) {
    on.setAlphaF(0.45);
    off.setAlphaF(0.45);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? on : off);
  painter.drawRoundedRect(track, radius, radius);
  const qreal inset = m_mini ? 1.5 : 2.0;
  // The knob fills the track's height less the inset on both sides: a full-size track is 21 high,
  // so the knob is 21 − 4 = 17; a mini one is 14 − 3 = 11.
  const qreal knob = track.height() - 2 * inset;
  const qreal x = isChecked() ? track.right() - inset - knob : track.left() + inset;
  painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor(245, 245, 245));
  painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
  painter.drawEllipse(QRectF(x, track.top() + inset, knob, knob));
  // The focus ring is drawn one pixel outside the track, so it never covers the knob.
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
  }
}

}  // namespace penwhisk
