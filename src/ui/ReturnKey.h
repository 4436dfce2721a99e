#pragma once

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace penwhisk {

/// For a window's key handler, with the Return or Enter that no control took (a field, a list or
/// a recorder takes its own): presses the focused push or tool button, else `fallback` (the
/// window's default button) when it is shown and enabled. True when the key was Return or Enter.
bool pressForReturn(const QKeyEvent* event, QWidget* focus, QAbstractButton* fallback = nullptr);

}  // namespace penwhisk
