#pragma once

namespace penwhisk {

/// The overlay's floating panels as an executor sees them. The window manager implements it.
class OverlayPanels {
 public:
  virtual ~OverlayPanels() = default;
  /// Orders every overlay panel out.
  virtual void hideAllWindows() = 0;
};

}  // namespace penwhisk
