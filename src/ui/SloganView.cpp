/*
 * Shows text as a window onto an animated mesh gradient. renderAt builds an alpha mask from the
 * letters and their blurred shadow, then keeps a frame of the hidden mesh view only where that
 * mask covers. While the view is shown, a timer repaints it every 33 ms, and each paint renders
 * the frame for the current monotonic time; resizing keeps the mesh the same size as the view.
 */
#include "ui/SloganView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "overlay/effects/AnimatingMeshView.h"
#include "overlay/effects/Blur.h"
#include "overlay/panels/AnimatedPanel.h"

namespace penwhisk {

namespace {
constexpr double kShadowRadius = 10.0;
constexpr double kShadowOpacity = 0.33;
constexpr int kFrameIntervalMs = 33;
constexpr int kFontSize = 36;
constexpr int kSideMargin = 12;
}  // namespace

SloganView::SloganView(const QString& text, QWidget* parent)
    : QWidget(parent), m_text(text), m_mesh(new AnimatingMeshView(monotonicSeconds(), 10, this)) {
  // The mesh is only a painter for this view; it is never shown itself.
  m_mesh->hide();
  setFixedHeight(72);
  setMinimumWidth(300);
  m_frameTimer.setInterval(kFrameIntervalMs);
  connect(&m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QImage SloganView::renderAt(double now) const {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  if (pixels.isEmpty()) {
    return {};
  }
  QFont font;
  font.setPixelSize(kFontSize);
  font.setBold(true);
  // Wide fonts would cut the slogan at the edges: it shrinks to the view's width.
  const qreal fullWidth = QFontMetricsF(font).horizontalAdvance(m_text);
  const qreal room = width() - 2 * kSideMargin;
  if (fullWidth > room && room > 0) {
    // Scales the size by the share that fits, with a floor of 12: in a 300-wide view the room is
    // 276, so text 400 wide at 36 px becomes int(36 × 276 / 400) = 24 px. With no room left (width
    // 24 or less) the size stays 36.
    font.setPixelSize(std::max(12, int(kFontSize * room / fullWidth)));
  }
  QPainterPath path;
  const QFontMetricsF metrics(font);
  const qreal x = (width() - metrics.horizontalAdvance(m_text)) / 2.0;
  // Centres the glyphs vertically: with a height of 72, ascent 30 and descent 8, the baseline
  // lands at 47.
  const qreal y = (height() + metrics.ascent() - metrics.descent()) / 2.0;
  path.addText(QPointF(x, y), font, m_text);

  // The mask: the letters' shadow (black at 0.33, blurred), then the letters themselves.
  QImage mask(pixels, QImage::Format_ARGB32_Premultiplied);
  mask.setDevicePixelRatio(ratio);
  mask.fill(Qt::transparent);
  {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, QColor(0, 0, 0, int(255 * kShadowOpacity)));
  }
  // Only the shadow is blurred. The radius is scaled by the pixel ratio so the spread stays 10
  // logical pixels, and the letters are drawn afterwards so they stay sharp.
  blurImage(mask, kShadowRadius * ratio);
  {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, Qt::black);
  }

  QImage mesh =
      m_mesh->renderAt(now).scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  mesh = mesh.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  mesh.setDevicePixelRatio(ratio);
  QPainter painter(&mesh);
  // DestinationIn keeps each mesh pixel scaled by the mask's alpha, so the letters show the mesh
  // fully and the shadow shows it faintly.
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.drawImage(QPointF(0, 0), mask);
  return mesh;
}

void SloganView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), renderAt(monotonicSeconds()));
}

void SloganView::resizeEvent(QResizeEvent* /*event*/) {
  m_mesh->resize(size());
}

void SloganView::showEvent(QShowEvent* /*event*/) {
  m_frameTimer.start();
}

void SloganView::hideEvent(QHideEvent* /*event*/) {
  m_frameTimer.stop();
}

}  // namespace penwhisk
