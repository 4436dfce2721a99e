/*
 * Draws a widget's content through a graphics effect and, optionally, clips it to a rounded
 * rectangle. It can add a turning, blurred mesh glow beneath the content and a soft inner rim over
 * it. draw paints the content, the outer glow and the content again, then the inner rim. The outer
 * glow animates through a 16 ms timer that requests repaints. The timer stops once a tick finds
 * that no draw happened since the previous one, and draw starts it again. The glow's angle is the
 * clock minus m_referenceTime, which setOuterGlow and setClock reset. The inner rim is cached per
 * size and dropped whenever the inner glow changes.
 */
#include "overlay/effects/GlowEffect.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

#include "overlay/effects/Blur.h"
#include "overlay/effects/MeshGradient.h"
#include "overlay/panels/AnimatedPanel.h"

namespace penwhisk {

namespace {

constexpr double kGlowScale = 1.15;
constexpr double kInnerCornerRadius = 18.0;
// The glow is blurred anyway: drawing its mesh at a quarter of the resolution costs a
// sixteenth and looks the same.
constexpr double kGlowDownscale = 4.0;
constexpr int kFrameMs = 16;
// A blur "radius" spreads about twice the Gaussian's standard deviation.
constexpr double kBlurDeviation = 0.5;

// For a 100 x 40 rect at the origin and a factor of 1.15, the size becomes 115 x 46 around the
// centre (50, 20), giving (-7.5, -3, 115, 46).
QRectF scaledAboutCentre(const QRectF& rect, double factor) {
  const QPointF centre = rect.center();
  const QSizeF size = rect.size() * factor;
  return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(),
                size.height());
}

}  // namespace

GlowEffect::GlowEffect(QObject* parent)
    : QGraphicsEffect(parent), m_clock(&monotonicSeconds), m_ticker(new QTimer(this)) {
  m_referenceTime = m_clock();
  m_ticker->setInterval(kFrameMs);
  connect(m_ticker, &QTimer::timeout, this, &GlowEffect::tick);
}

void GlowEffect::setOuterGlow(std::optional<OuterGlowModifier> glow) {
  m_outer = std::move(glow);
  // Restarting the reference time puts the turn back at angle 0.
  m_referenceTime = m_clock();
  // The bounding rect depends on the glow's radius, so the area Qt reserves for the effect must be
  // recomputed.
  updateBoundingRect();
  update();
}

void GlowEffect::setOuterGlowStrength(double strength) {
  // Strength scales both the radius and the opacity, so it is kept within 0 to 1 and the bounding
  // rect is refreshed.
  m_strength = std::clamp(strength, 0.0, 1.0);
  updateBoundingRect();
  update();
}

void GlowEffect::setInnerGlow(std::optional<InnerGlowModifier> glow) {
  m_inner = std::move(glow);
  // Clearing the cached rim forces paintInnerGlow to render it again with the new colour and
  // radius.
  m_innerRim = QImage();
  update();
}

void GlowEffect::setClipCornerRadius(double radius) {
  m_clipRadius = radius;
  update();
}

void GlowEffect::setClock(std::function<double()> clock) {
  m_clock = std::move(clock);
  m_referenceTime = m_clock();
}

QRectF GlowEffect::boundingRectFor(const QRectF& sourceRect) const {
  if (!m_outer) {
    return sourceRect;
  }
  // Room for about three blur deviations around the enlarged glow. With radius 20 and strength 1,
  // blur is 69, so a 100 x 40 source grows to (-76.5, -72, 253, 184).
  const double blur = 3.0 * m_outer->radius * m_strength * kGlowScale;
  return scaledAboutCentre(sourceRect, kGlowScale).adjusted(-blur, -blur, blur, blur);
}

void GlowEffect::draw(QPainter* painter) {
  // tick reads this flag to tell whether the widget is still being painted.
  m_drawnSinceTick = true;
  const QRectF rect = sourceBoundingRect(Qt::LogicalCoordinates);
  // The content as one flattened picture. Drawing the source straight onto the painter leaves
  // that painter clipped to the widget when the widget has children, which would cut the glow.
  QPoint offset;
  QPixmap content = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
  if (m_clipRadius > 0.0 && !content.isNull()) {
    // Erase what lies outside the rounded shape (painting only touches covered pixels, so the
    // outside is what gets painted).
    const QRectF bounds(QPointF(0, 0), content.deviceIndependentSize());
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_clipRadius, m_clipRadius);
    QPainterPath outside;
    // The outer rect is one pixel larger than the content, so the antialiased corners are fully
    // covered by the subtraction.
    outside.addRect(bounds.adjusted(-1, -1, 1, 1));
    QPainter clip(&content);
    clip.setRenderHint(QPainter::Antialiasing);
    clip.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    clip.fillPath(outside.subtracted(shape), Qt::black);
  }
  painter->drawPixmap(offset, content);
  if (m_outer) {
    const double opacity = m_outer->opacity * m_strength;
    if (opacity > 0.0) {
      paintOuterGlow(*painter, rect, m_outer->radius * m_strength, opacity);
      // The first painted glow starts the animation. tick stops it again once paints cease.
      if (!m_ticker->isActive()) {
        m_ticker->start();
      }
    }
    // The content lies under the glow and again over it, flattened as one group.
    painter->drawPixmap(offset, content);
  }
  if (m_inner && m_inner->opacity > 0.0) {
    paintInnerGlow(*painter, rect);
  }
}

void GlowEffect::paintOuterGlow(QPainter& painter, const QRectF& rect, double radius,
                                double opacity) {
  if (rect.width() <= 0 || rect.height() <= 0) {
    return;
  }
  const double angle = meshRotationAngle(m_clock() - m_referenceTime);
  const MeshPoints points = meshPoints(m_outer->padding, rect.size(), angle);
  // The mesh is drawn at a quarter of the size, at least 1 pixel per side. A 400 x 200 rect gives
  // a 100 x 50 mesh.
  const QSize meshPixels(
      std::max(1, static_cast<int>(std::lround(rect.width() / kGlowDownscale))),
      std::max(1, static_cast<int>(std::lround(rect.height() / kGlowDownscale))));
  // The blur is measured in mesh pixels. A radius of 20 gives 20 * 0.5 / 4 = 2.5.
  const double blur = radius * kBlurDeviation / kGlowDownscale;
  // Transparent margin lets the blur spread beyond the mesh instead of being held at the image
  // edge. With a blur of 2.5 the margin is ceil(7.5) + 1 = 9 mesh pixels.
  const int margin = static_cast<int>(std::ceil(3.0 * blur)) + 1;
  QImage glow(meshPixels + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
  glow.fill(Qt::transparent);
  {
    QPainter meshPainter(&glow);
    meshPainter.drawImage(QPoint(margin, margin), renderMesh(meshPixels, points, meshColors()));
  }
  blurImage(glow, blur);
  const double sx = rect.width() / meshPixels.width();
  const double sy = rect.height() / meshPixels.height();
  // The margin is scaled back to widget units. At sx = 4, nine mesh pixels widen each side by 36.
  const QRectF target = rect.adjusted(-margin * sx, -margin * sy, margin * sx, margin * sy);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The glow's opacity multiplies whatever opacity the painter already has, so an outer fade still
  // applies.
  painter.setOpacity(painter.opacity() * opacity);
  painter.drawImage(scaledAboutCentre(target, kGlowScale), glow);
  painter.restore();
}

void GlowEffect::paintInnerGlow(QPainter& painter, const QRectF& rect) {
  const QSize size = rect.size().toSize();
  if (size.isEmpty()) {
    return;
  }
  if (m_innerRim.isNull() || m_innerRimSize != size) {
    m_innerRim = renderInnerRim(size);
    m_innerRimSize = size;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  // The rim is clipped to the same 18-unit rounded shape it was stroked along.
  clip.addRoundedRect(rect, kInnerCornerRadius, kInnerCornerRadius);
  painter.setClipPath(clip, Qt::IntersectClip);
  painter.setOpacity(painter.opacity() * m_inner->opacity);
  painter.drawImage(rect.topLeft(), m_innerRim);
  painter.restore();
}

QImage GlowEffect::renderInnerRim(QSize size) const {
  const double r = m_inner->radius;
  const QRectF local(QPointF(0, 0), QSizeF(size));
  QPainterPath inset;
  // The path runs r/2 inside the edge. The 2r pen then covers from r/2 outside the edge to 3r/2
  // inside it; for r = 10 that is -5 to 15.
  inset.addRoundedRect(local.adjusted(r / 2, r / 2, -r / 2, -r / 2), kInnerCornerRadius,
                       kInnerCornerRadius);
  auto stroked = [&](const QColor& color, double blur) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2 * r, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPath(inset);
    p.end();
    blurImage(image, blur * kBlurDeviation);
    return image;
  };
  // The coloured stroke is blurred more, with deviation r / 2, than the white mask, with deviation
  // r / 4.
  QImage rim = stroked(m_inner->color, r);
  const QImage mask = stroked(Qt::white, r / 2);
  {
    QPainter p(&rim);
    // DestinationIn scales each rim pixel by the mask's alpha. This trims the rim's wider blur
    // back toward the less blurred band.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
  }
  return rim;
}

void GlowEffect::tick() {
  // Nothing was painted since the last frame: the widget is hidden, so stop until it paints.
  if (!m_drawnSinceTick || !m_outer || m_outer->opacity * m_strength <= 0.0) {
    m_ticker->stop();
    return;
  }
  // The flag is cleared so the next tick can see whether draw ran in between.
  m_drawnSinceTick = false;
  // The repaint calls draw, which sets the flag again and advances the glow to the current angle.
  update();
}

}  // namespace penwhisk
