#pragma once

#include <vector>

#include "platform/Geometry.h"

namespace penwhisk {

/// One display: its whole frame and the part not covered by panels and docks, both in
/// bottom-left screen coordinates (origin at the bottom-left of the first screen).
struct ScreenInfo {
  Rect frame;
  Rect visibleFrame;
};

/// The displays, the one holding the menu bar (the primary screen) first.
class Screens {
 public:
  virtual ~Screens() = default;
  virtual std::vector<ScreenInfo> screens() const = 0;
  /// Whether a compositing manager runs, so see-through window pixels really show what lies
  /// behind them. Where that cannot be told, assume one does.
  virtual bool hasCompositingManager() const { return true; }
};

}  // namespace penwhisk
