#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace penwhisk {

/// Where a window of fixed size stands: its content size and its frame's top-left corner.
struct WindowPlacement {
  QSize size;
  QPoint frameTopLeft;

  bool operator==(const WindowPlacement&) const = default;
};

/// The `preferred` content size where it fits `workArea` with `frame` around it, else shrunk to
/// what does; the frame centred in the work area, never above or left of it.
WindowPlacement fitWindow(QSize preferred, QMargins frame, QRect workArea);

/// Gives the top-level `window` a fixed size, `preferred` or less, and centres it in the work
/// area of its screen each time it is shown, so that all of it, title bar included, is on the
/// screen. Once the window manager has framed it, the real frame replaces the assumed one.
/// The window's content must be able to shrink (scroll) below `preferred`.
void keepOnScreen(QWidget* window, QSize preferred);

/// For a dialog the person may resize: on each show its size is at most what fits the work area
/// of its screen (not below its minimum), and where it stands partly off that area it moves in.
void keepDialogOnScreen(QWidget* dialog);

}  // namespace penwhisk
