#pragma once

#include <cstdint>

namespace penwhisk {

/// Requests to the window manager about our own top-level windows.
class WindowHints {
 public:
  /// A native window (an X window id; `QWidget::winId()`, which creates it).
  using NativeWindow = std::uint64_t;

  virtual ~WindowHints() = default;

  /// Asks for a title bar with a close button only and for moving and closing alone.
  /// Qt's own hints for a title bar without buttons leave the manager free to add all of them.
  virtual void askForNoMinimizeOrMaximize(NativeWindow window) = 0;
};

}  // namespace penwhisk
