#include "overlay/views/GeneratingStatusView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "overlay/effects/Material.h"
#include "overlay/panels/AnimatedPanel.h"

namespace penwhisk {

namespace {
constexpr double kDimLevel = 0.25;
constexpr int kFrameMs = 33;
}  // namespace

GeneratingStatusView::GeneratingStatusView(QWidget* parent)
    : QWidget(parent), m_clock(&monotonicSeconds) {
  setFixedSize(kSymbolSide + 2 * kPadding, kSymbolSide + 2 * kPadding);
  connect(&m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

std::array<double, 3> GeneratingStatusView::layerLevels(double seconds) {
  // Cumulative and reversing: in the first half the layers light up one by one and stay lit;
  // in the second half they go out in reverse order.
  const double phase = std::fmod(std::max(0.0, seconds), kCycleSeconds) / kCycleSeconds;
  const double steps = phase < 0.5 ? phase * 2.0 * 4.0 : (1.0 - phase) * 2.0 * 4.0;
  std::array<double, 3> levels{};
  for (int i = 0; i < 3; ++i) {
    const double lit = std::clamp(steps - static_cast<double>(i), 0.0, 1.0);
    levels[static_cast<std::size_t>(i)] = kDimLevel + (1.0 - kDimLevel) * lit;
  }
  return levels;
}

void GeneratingStatusView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintMaterial(painter, QRectF(rect()), 6, Material::regular, palette());
  painter.setRenderHint(QPainter::Antialiasing);
  const auto levels = layerLevels(m_isAnimating ? m_clock() - m_startTime : 0.0);
  // "square.stack.3d.up": a flat square seen from above, with two more edges stacked below.
  const double s = kSymbolSide;
  painter.translate(kPadding, kPadding);
  QColor ink = palette().color(QPalette::WindowText);
  const double strokeWidth = 1.6;
  const auto layerPath = [&](int layer) {
    QPainterPath path;
    const double y = s * (0.62 - 0.22 * layer);
    if (layer == 2) {
      path.moveTo(s * 0.5, y - s * 0.2);
      path.lineTo(s * 0.9, y);
      path.lineTo(s * 0.5, y + s * 0.2);
      path.lineTo(s * 0.1, y);
      path.closeSubpath();
    } else {
      path.moveTo(s * 0.1, y);
      path.lineTo(s * 0.5, y + s * 0.2);
      path.lineTo(s * 0.9, y);
    }
    return path;
  };
  for (int layer = 0; layer < 3; ++layer) {
    ink.setAlphaF(static_cast<float>(levels[static_cast<std::size_t>(layer)]));
    painter.setPen(QPen(ink, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(layerPath(layer));
  }
}

void GeneratingStatusView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!m_isAnimating) {
    // The first appearance starts the effect for good; later shows find it running.
    m_isAnimating = true;
    m_startTime = m_clock();
  }
  m_frameTimer.start(kFrameMs);
}

void GeneratingStatusView::hideEvent(QHideEvent* event) {
  // Nothing to see while hidden; the effect's clock keeps running.
  m_frameTimer.stop();
  QWidget::hideEvent(event);
}

}  // namespace penwhisk
