#pragma once

#include <functional>

namespace penwhisk {

/// Where the application shell meets the overlay (controller, coordinator, window manager).
struct OverlayHooks {
  /// Creates the overlay controller, which installs the global event monitor and its
  /// subscriptions; called first at start-up.
  std::function<void()> start;
  /// The cursor-menu entry of the coordinator, called on the main thread after each release of
  /// the cursor-menu shortcut; the coordinator decides what to show.
  std::function<void()> handleCursorMenuShortcut;
};

/// The overlay's hooks for this program; empty functions while the overlay is not linked in.
OverlayHooks overlayHooks();

}  // namespace penwhisk
