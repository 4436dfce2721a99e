#pragma once

#include "platform/WindowHints.h"

namespace penwhisk {

/// Window-manager hints as X properties, on Qt's own X connection (the windows are Qt's).
/// Does nothing off X11.
class XcbWindowHints final : public WindowHints {
 public:
  void askForNoMinimizeOrMaximize(NativeWindow window) override;
};

}  // namespace penwhisk
