#include "app/OverlayHooks.h"

#include "overlay/control/ActionExecutionCoordinator.h"
#include "overlay/control/CursorOverlayController.h"

namespace penwhisk {

// Builds the two hooks; each reaches the shared overlay controller, which `shared()` creates on
// first use.
OverlayHooks overlayHooks() {
  OverlayHooks hooks;
  // Only creates the controller; its construction does the start-up work.
  hooks.start = [] { CursorOverlayController::shared(); };
  hooks.handleCursorMenuShortcut = [] {
    CursorOverlayController& controller = CursorOverlayController::shared();
    controller.actionExecutionCoordinator().handleCursorMenuShortcut(controller.windowManager());
  };
  return hooks;
}

}  // namespace penwhisk
