/*
 * Draws eight ticks around the centre, 45 degrees apart. While the spinner is shown, a timer moves
 * the brightest tick on every 90 ms, and the others fade with their age behind it.
 */
#include "ui/Spinner.h"

#include <QPainter>

namespace penwhisk {

namespace {
constexpr int kTicks = 8;
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(16, 16);
  m_timer.setInterval(90);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    m_step = (m_step + 1) % kTicks;
    update();
  });
}

void Spinner::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const qreal outer = qMin(width(), height()) / 2.0 - 1;
  QColor color = palette().color(QPalette::WindowText);
  for (int i = 0; i < kTicks; ++i) {
    const int age = (m_step - i + kTicks) % kTicks;
    // Alpha falls from 1 for the current tick to 0.3 for the oldest: at step 3, tick 4 has age 7
    // and alpha 1 − 0.8 × 7/8 = 0.3.
    color.setAlphaF(1.0 - 0.8 * age / kTicks);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.save();
    painter.rotate(360.0 * i / kTicks);
    painter.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer));
    painter.restore();
  }
}

void Spinner::showEvent(QShowEvent* /*event*/) {
  m_timer.start();
}

void Spinner::hideEvent(QHideEvent* /*event*/) {
  m_timer.stop();
}

}  // namespace penwhisk
