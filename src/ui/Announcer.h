#pragma once

#include <QString>

class QWidget;

namespace penwhisk {

/// Says `message` to screen readers without moving the focus: an error, a refusal, a finished
/// step, a download's progress. Through the window of `anywhere`, which gets a one-pixel
/// notification object the first time: each message shows it anew (AT-SPI "showing" of a
/// "notification", which Orca speaks) and renames it. Qt 6.4 has no announcement event of its
/// own. An empty message says nothing.
void announce(QWidget* anywhere, const QString& message);

/// The last message announced through the window of `anywhere`; empty when none was.
QString lastAnnouncement(const QWidget* anywhere);

}  // namespace penwhisk
