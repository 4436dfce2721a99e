#include "app/OverlayHooks.h"

namespace penwhisk {

// Filled in by the overlay controller: start = CursorOverlayController::shared(), and the
// shortcut calls controller.actionExecutionCoordinator().handleCursorMenuShortcut(
// controller.windowManager()).
OverlayHooks overlayHooks() {
  return {};
}

}  // namespace penwhisk
