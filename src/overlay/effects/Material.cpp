/*
 * Turns a material into a translucent fill based on the palette's window colour. It then paints
 * that fill as a rounded card with a faint edge drawn in the window-text colour.
 */
#include "overlay/effects/Material.h"

#include <QPainter>
#include <QPainterPath>

namespace penwhisk {

QColor materialColor(Material material, const QPalette& palette) {
  QColor color = palette.color(QPalette::Window);
  switch (material) {
    case Material::ultraThin:
      color.setAlphaF(0.55f);
      break;
    case Material::thin:
      color.setAlphaF(0.62f);
      break;
    case Material::regular:
      color.setAlphaF(0.92f);
      break;
  }
  return color;
}

void paintMaterial(QPainter& painter, const QRectF& rect, double cornerRadius, Material material,
                   const QPalette& palette) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(rect, cornerRadius, cornerRadius);
  painter.fillPath(shape, materialColor(material, palette));
  QColor edge = palette.color(QPalette::WindowText);
  edge.setAlphaF(0.16f);
  painter.setPen(QPen(edge, 1.0));
  painter.setBrush(Qt::NoBrush);
  // Insetting by half a pixel keeps the 1-pixel pen inside the rect. The radius shrinks by the
  // same amount so the edge follows the fill's curve.
  const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
  painter.drawRoundedRect(inner, cornerRadius - 0.5, cornerRadius - 0.5);
  painter.restore();
}

}  // namespace penwhisk
