#pragma once

#include <QColor>
#include <QPalette>
#include <QRectF>

class QPainter;

namespace penwhisk {

/// The translucent backgrounds of the overlay, from the most see-through to the most solid.
/// Without a compositor's blur behind them they must still keep text readable. The thin ones are
/// used only under a glow, which draws its content twice, so they end up about 0.8 opaque.
enum class Material { ultraThin, thin, regular };

/// The fill of a material in the colours of `palette`.
QColor materialColor(Material material, const QPalette& palette);

/// Fills `rect` with the material, clipped to a rounded rectangle of `cornerRadius`, and draws a
/// hairline edge so the card stands out from what lies behind it.
void paintMaterial(QPainter& painter, const QRectF& rect, double cornerRadius, Material material,
                   const QPalette& palette);

}  // namespace penwhisk
