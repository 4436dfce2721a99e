/*
 * Gives the UI its bundled icons, turns symbol names into words for tooltips and screen readers,
 * and draws symbols at the screen's pixel ratio. Each icon getter registers the compiled-in
 * resources, once, before building a QIcon from a resource path.
 */
#include "ui/UiSymbols.h"

#include <QGuiApplication>
#include <QHash>

#include "overlay/views/SymbolIcons.h"

// A static library's resources must be registered by hand; this must be outside any namespace.
static void registerUiResources() {
  Q_INIT_RESOURCE(ui);
}

namespace penwhisk {

namespace {
void ensureResources() {
  // A function-local static runs the lambda only on first use, even when several threads reach it
  // together, so the resources are registered at most once.
  static const bool registered = [] {
    registerUiResources();
    return true;
  }();
  (void)registered;
}
}  // namespace

QIcon appIconImage() {
  // Registration must come before the icon is built, or the resource path would find no file.
  ensureResources();
  return QIcon(QStringLiteral(":/ui/penwhisk.svg"));
}

QIcon menuBarIcon() {
  ensureResources();
  return QIcon(QStringLiteral(":/ui/MenuBarIcon.svg"));
}

QString symbolWords(const QString& name) {
  // Built once, on the first call; names missing from it fall through to the spaced fallback
  // below.
  static const QHash<QString, QString> words{
      {QStringLiteral("briefcase.fill"), QStringLiteral("Briefcase")},
      {QStringLiteral("checkmark.circle.fill"), QStringLiteral("Check mark")},
      {QStringLiteral("chevron.up.chevron.right.chevron.down.chevron.left"),
       QStringLiteral("Arrows in four directions")},
      {QStringLiteral("cursorarrow.slash"), QStringLiteral("Crossed-out pointer")},
      {QStringLiteral("doc.on.doc"), QStringLiteral("Two documents")},
      {QStringLiteral("envelope"), QStringLiteral("Envelope")},
      {QStringLiteral("gear"), QStringLiteral("Gear")},
      {QStringLiteral("globe"), QStringLiteral("Globe")},
      {QStringLiteral("lightbulb"), QStringLiteral("Light bulb")},
      {QStringLiteral("list.bullet.rectangle.portrait"), QStringLiteral("Bulleted list page")},
      {QStringLiteral("list.bullet"), QStringLiteral("Bulleted list")},
      {QStringLiteral("list.number"), QStringLiteral("Numbered list")},
      {QStringLiteral("minus"), QStringLiteral("Minus")},
      {QStringLiteral("pencil"), QStringLiteral("Pencil")},
      {QStringLiteral("person.fill"), QStringLiteral("Person")},
      {QStringLiteral("plus"), QStringLiteral("Plus")},
      {QStringLiteral("scissors"), QStringLiteral("Scissors")},
      {QStringLiteral("sparkles"), QStringLiteral("Sparkles")},
      {QStringLiteral("square.dashed"), QStringLiteral("Dashed square")},
      {QStringLiteral("square.stack.3d.up"), QStringLiteral("Stacked squares")},
      {QStringLiteral("star.fill"), QStringLiteral("Filled star")},
      {QStringLiteral("star"), QStringLiteral("Star")},
      {QStringLiteral("text.bubble"), QStringLiteral("Speech bubble")},
      {QStringLiteral("textformat"), QStringLiteral("Text format")},
      {QStringLiteral("wand.and.rays"), QStringLiteral("Magic wand with rays")},
      {QStringLiteral("wand.and.sparkles"), QStringLiteral("Magic wand with sparkles")},
      {QStringLiteral("wand.and.stars"), QStringLiteral("Magic wand with stars")},
  };
  const auto found = words.constFind(name);
  if (found != words.constEnd()) {
    return found.value();
  }
  // Copies the name because replace changes its string in place: an unlisted name like "arrow.up"
  // reads "arrow up".
  QString spaced = name;
  return spaced.replace('.', ' ');
}

QPixmap symbolImage(const QString& name, int size, const QColor& color) {
  // With no application object the pixel ratio falls back to 1.0.
  const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
  return symbolPixmap(name, QSize(size, size), color, ratio);
}

}  // namespace penwhisk
