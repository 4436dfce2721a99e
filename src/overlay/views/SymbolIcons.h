#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace penwhisk {

/// The symbol drawn when a name has no icon of its own.
inline constexpr const char* kFallbackSymbol = "square.dashed";

/// The names of the bundled symbols ("doc.on.doc", "wand.and.stars", …), sorted.
QStringList symbolNames();
/// Whether the bundled set has an icon for `name`.
bool hasSymbol(const QString& name);
/// The symbol `name` in `color`, `size` points at `devicePixelRatio`; the fallback symbol for an
/// unknown name.
QPixmap symbolPixmap(const QString& name, QSize size, const QColor& color,
                     qreal devicePixelRatio = 1.0);
/// The symbol `name` tinted in the application palette's text colour; the fallback symbol for an
/// unknown name.
QIcon symbolIcon(const QString& name);
/// A bundled picture in its own colours (for example "InputIcon"); null when it does not exist.
QPixmap imageResource(const QString& name, QSize size, qreal devicePixelRatio = 1.0);

}  // namespace penwhisk
