#pragma once

class QWidget;

namespace penwhisk {

/// Asks the X window manager to give `window` a title bar without minimise, maximise or close
/// buttons and to offer no such actions. Creates the native window; does nothing off X11.
/// Qt's own hints for a title bar without buttons leave the manager free to add all of them.
void askForNoMinimizeOrMaximize(QWidget* window);

}  // namespace penwhisk
