#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace penwhisk {

/// The application icon ("AppIcon"), drawn from the bundled picture.
QIcon appIconImage();
/// The tray image ("MenuBarIcon").
QIcon menuBarIcon();
/// A symbol of the bundled set in `color` at `size` points.
QPixmap symbolImage(const QString& name, int size, const QColor& color);
/// What a symbol shows, in words for screen readers and tooltips ("Magic wand with sparkles"
/// for "wand.and.sparkles"); a name outside the bundled set is read with its dots as spaces.
QString symbolWords(const QString& name);

}  // namespace penwhisk
