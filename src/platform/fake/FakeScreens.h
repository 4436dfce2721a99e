#pragma once

#include "platform/Screens.h"

namespace penwhisk {

/// A fixed list of screens; by default one 1440 × 900 screen.
class FakeScreens final : public Screens {
 public:
  std::vector<ScreenInfo> screens() const override { return list; }

  std::vector<ScreenInfo> list{{Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875)}};
};

}  // namespace penwhisk
