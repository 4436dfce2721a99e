#include "ui/UiSymbols.h"

#include <QGuiApplication>

#include "overlay/views/SymbolIcons.h"

// A static library's resources must be registered by hand; this must be outside any namespace.
static void registerUiResources() {
  Q_INIT_RESOURCE(ui);
}

namespace penwhisk {

namespace {
void ensureResources() {
  static const bool registered = [] {
    registerUiResources();
    return true;
  }();
  (void)registered;
}
}  // namespace

QIcon appIconImage() {
  ensureResources();
  return QIcon(QStringLiteral(":/ui/penwhisk.svg"));
}

QIcon menuBarIcon() {
  ensureResources();
  return QIcon(QStringLiteral(":/ui/MenuBarIcon.svg"));
}

QPixmap symbolImage(const QString& name, int size, const QColor& color) {
  const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
  return symbolPixmap(name, QSize(size, size), color, ratio);
}

}  // namespace penwhisk
