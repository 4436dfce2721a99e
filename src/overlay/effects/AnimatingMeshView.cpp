/*
 * Paints an animated mesh gradient. A frame timer, started on show at the screen's refresh
 * interval, calls `update`. Each paint renders the mesh for the clock's current time, rotated by
 * an angle derived from the seconds since the reference time.
 */
#include "overlay/effects/AnimatingMeshView.h"

#include <QPainter>
#include <QScreen>
#include <cmath>

#include "overlay/effects/MeshGradient.h"
#include "overlay/panels/AnimatedPanel.h"

namespace penwhisk {

AnimatingMeshView::AnimatingMeshView(double referenceTime, double padding, QWidget* parent)
    : QWidget(parent),
      m_referenceTime(referenceTime),
      m_padding(padding),
      m_clock(&monotonicSeconds) {
  setAttribute(Qt::WA_TranslucentBackground);
  // It takes all the space its container offers.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_frameTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QImage AnimatingMeshView::renderAt(double now) const {
  // A zero-sized widget gives a null image, which `paintEvent` skips.
  if (width() <= 0 || height() <= 0) {
    return {};
  }
  const double angle = meshRotationAngle(now - m_referenceTime);
  const MeshPoints points = meshPoints(m_padding, QSizeF(size()), angle);
  const double ratio = devicePixelRatioF();
  // The mesh is rendered in device pixels. Example: a 200 x 40 widget at ratio 2 renders 400 x 80
  // pixels, which `setDevicePixelRatio` draws back at 200 x 40.
  QImage image = renderMesh(QSize(static_cast<int>(std::lround(width() * ratio)),
                                  static_cast<int>(std::lround(height() * ratio))),
                            points, meshColors());
  image.setDevicePixelRatio(ratio);
  return image;
}

void AnimatingMeshView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QImage image = renderAt(m_clock());
  if (!image.isNull()) {
    painter.drawImage(QPointF(0, 0), image);
  }
}

void AnimatingMeshView::showEvent(QShowEvent* event) {
  const QScreen* display = screen();
  // No screen, or a rate of 1 Hz or less, falls back to 60 Hz. Example: 60 Hz gives lround(16.67)
  // = 17 ms and 120 Hz gives 8 ms, while `std::max` keeps the interval at least 1 ms.
  const double rate =
      display != nullptr && display->refreshRate() > 1.0 ? display->refreshRate() : 60.0;
  m_frameTimer.start(std::max(1, static_cast<int>(std::lround(1000.0 / rate))));
  QWidget::showEvent(event);
}

void AnimatingMeshView::hideEvent(QHideEvent* event) {
  // Stopping the timer ends repaints while the view is hidden.
  m_frameTimer.stop();
  QWidget::hideEvent(event);
}

}  // namespace penwhisk
