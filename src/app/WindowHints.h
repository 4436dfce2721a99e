#pragma once

class QWidget;

namespace penwhisk {

/// Asks the X window manager to give `window` a title bar with a close button only and to offer
/// moving and closing alone. Creates the native window; does nothing off X11.
/// Qt's own hints for a title bar without buttons leave the manager free to add all of them.
void askForNoMinimizeOrMaximize(QWidget* window);

}  // namespace penwhisk
