#pragma once

#include <QRect>

#include "platform/Screens.h"

namespace penwhisk {

/// The screens Qt knows (QScreen geometry and available geometry), primary first, converted
/// from X's top-left coordinates to bottom-left ones: y' = height of the primary screen - y -
/// height. Call on the GUI thread.
class QtScreens final : public Screens {
 public:
  std::vector<ScreenInfo> screens() const override;
  /// Asks the X server who owns _NET_WM_CM_S<screen>; true off X11.
  bool hasCompositingManager() const override;

  /// The conversion for one rectangle, given the primary screen's height.
  static Rect toBottomLeft(const QRect& topLeft, int primaryHeight);
};

}  // namespace penwhisk
