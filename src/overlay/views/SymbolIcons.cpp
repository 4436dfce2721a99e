/*
 * Looks up and renders the bundled SVG icons in one resource folder. Symbols are tinted to a
 * single colour. Names listed in `kImageNames` are pictures kept in their own colours, reachable
 * only through `imageResource`. Each entry point registers the resources once before touching the
 * folder.
 */
#include "overlay/views/SymbolIcons.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <cmath>

// A static library's resources must be registered by hand; this must be outside any namespace.
static void registerOverlayResources() {
  Q_INIT_RESOURCE(overlay_icons);
}

namespace penwhisk {

namespace {

const QString kIconFolder = QStringLiteral(":/overlay/icons/");
const QString kImageNames[] = {QStringLiteral("InputIcon")};

void ensureResources() {
  // A function-local static registers the resources exactly once, however many calls arrive.
  static const bool registered = [] {
    registerOverlayResources();
    return true;
  }();
  (void)registered;
}

QString pathFor(const QString& name) {
  // "doc.on.doc" becomes ":/overlay/icons/doc.on.doc.svg".
  return kIconFolder + name + QStringLiteral(".svg");
}

QImage renderSvg(const QString& path, QSize size, qreal ratio) {
  QSvgRenderer renderer(path);
  // A missing or unreadable file gives a null image.
  if (!renderer.isValid()) {
    return {};
  }
  // Example: 28 points at ratio 1.5 gives 42 pixels, rounded to nearest.
  const QSize pixels(static_cast<int>(std::lround(size.width() * ratio)),
                     static_cast<int>(std::lround(size.height() * ratio)));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
  painter.end();
  image.setDevicePixelRatio(ratio);
  return image;
}

}  // namespace

QStringList symbolNames() {
  ensureResources();
  QStringList names;
  for (const QString& file : QDir(kIconFolder).entryList({QStringLiteral("*.svg")}, QDir::Files)) {
    // `chopped(4)` drops ".svg"; picture names are left out of the symbol list.
    const QString name = file.chopped(4);
    if (std::find(std::begin(kImageNames), std::end(kImageNames), name) == std::end(kImageNames)) {
      names.append(name);
    }
  }
  names.sort();
  return names;
}

bool hasSymbol(const QString& name) {
  ensureResources();
  if (std::find(std::begin(kImageNames), std::end(kImageNames), name) != std::end(kImageNames)) {
    return false;
  }
  // Names come from stored actions: keep them to plain symbol names, never paths.
  if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
    return false;
  }
  return QFile::exists(pathFor(name));
}

QPixmap symbolPixmap(const QString& name, QSize size, const QColor& color, qreal devicePixelRatio) {
  // If even the fallback fails to render, the result is a null pixmap.
  const QString symbol = hasSymbol(name) ? name : QString::fromLatin1(kFallbackSymbol);
  QImage image = renderSvg(pathFor(symbol), size, devicePixelRatio);
  if (image.isNull()) {
    return {};
  }
  // The artwork is black on clear; its coverage becomes the mask of the wanted colour.
  QPainter painter(&image);
  // SourceIn keeps each pixel's coverage and replaces its colour. The rectangle is in points,
  // which the image's pixel ratio maps onto every pixel.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), color);
  painter.end();
  return QPixmap::fromImage(image);
}

QIcon symbolIcon(const QString& name) {
  const QColor color = QGuiApplication::palette().color(QPalette::WindowText);
  QIcon icon;
  // Five sizes at ratio 1, so the icon can choose the nearest one for each use.
  for (const int side : {16, 20, 24, 32, 48}) {
    icon.addPixmap(symbolPixmap(name, QSize(side, side), color));
  }
  return icon;
}

QPixmap imageResource(const QString& name, QSize size, qreal devicePixelRatio) {
  ensureResources();
  if (std::find(std::begin(kImageNames), std::end(kImageNames), name) == std::end(kImageNames)) {
    return {};
  }
  return QPixmap::fromImage(renderSvg(pathFor(name), size, devicePixelRatio));
}

}  // namespace penwhisk
