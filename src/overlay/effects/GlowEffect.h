#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>
#include <functional>
#include <optional>

class QTimer;

namespace penwhisk {

/// A soft, blurred rim of `color` just inside a rounded edge (corner radius 18); `radius` sets
/// the rim's width, inset and blur.
struct InnerGlowModifier {
  QColor color;
  double radius = 0;
  double opacity = 0;
};

/// The turning mesh gradient, blurred by `radius` and enlarged by 1.15, glowing around the
/// content. `color` is carried but plays no part in the drawing.
struct OuterGlowModifier {
  QColor color;
  double radius = 0;
  double opacity = 0;
  double padding = 0;
};

/// Applies an outer and/or an inner glow to a widget. The outer glow reaches beyond the widget's
/// own rectangle (into its parent's padding) and turns continuously while it is visible.
class GlowEffect final : public QGraphicsEffect {
  Q_OBJECT

 public:
  explicit GlowEffect(QObject* parent = nullptr);

  /// A new outer glow restarts the turning at angle 0, as a rebuilt view does.
  void setOuterGlow(std::optional<OuterGlowModifier> glow);
  /// Scales the outer glow's radius and opacity (0 to 1) without restarting its turn; used to
  /// fade the glow in and out.
  void setOuterGlowStrength(double strength);
  void setInnerGlow(std::optional<InnerGlowModifier> glow);
  /// Clips the content to a rounded rectangle of this corner radius (0: no clip), as a card
  /// clipped to its shape hides children that reach into its corners.
  void setClipCornerRadius(double radius);

  const std::optional<OuterGlowModifier>& outerGlow() const { return m_outer; }
  const std::optional<InnerGlowModifier>& innerGlow() const { return m_inner; }
  double outerGlowStrength() const { return m_strength; }

  /// Test hook: seconds on a monotonic clock.
  void setClock(std::function<double()> clock);

  QRectF boundingRectFor(const QRectF& sourceRect) const override;

 protected:
  void draw(QPainter* painter) override;

 private:
  void paintOuterGlow(QPainter& painter, const QRectF& rect, double radius, double opacity);
  void paintInnerGlow(QPainter& painter, const QRectF& rect);
  QImage renderInnerRim(QSize size) const;
  void tick();

  std::optional<OuterGlowModifier> m_outer;
  std::optional<InnerGlowModifier> m_inner;
  double m_strength = 1.0;
  double m_clipRadius = 0.0;
  double m_referenceTime = 0;
  std::function<double()> m_clock;
  QTimer* m_ticker = nullptr;
  bool m_drawnSinceTick = false;
  // The inner rim only changes with the size and the glow: drawn once, reused every frame.
  QImage m_innerRim;
  QSize m_innerRimSize;
};

}  // namespace penwhisk
