#pragma once

#include <QString>
#include <QStringView>

namespace penwhisk {

/// `text` as a view shows an answer: each bidirectional control (U+061C, U+200E, U+200F,
/// U+202A to U+202E, U+2066 to U+2069) written out as "<U+202E>" instead of applied, so that a
/// reversed run ("evil\u202Eexe.txt" shown as "eviltxt.exe") cannot pass for other text. The text
/// itself, inserted or copied, keeps them.
QString withVisibleBidiControls(QStringView text);

}  // namespace penwhisk
