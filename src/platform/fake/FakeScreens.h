#pragma once

#include "platform/Screens.h"

namespace penwhisk {

/// A fixed list of screens; by default one 1440 × 900 screen and no compositing manager.
class FakeScreens final : public Screens {
 public:
  std::vector<ScreenInfo> screens() const override { return list; }
  bool hasCompositingManager() const override { return compositing; }

  std::vector<ScreenInfo> list{{Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875)}};
  bool compositing = false;
};

}  // namespace penwhisk
