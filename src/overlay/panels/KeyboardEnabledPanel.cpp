#include "overlay/panels/KeyboardEnabledPanel.h"

namespace penwhisk {

// Without WindowDoesNotAcceptFocus: the window manager may give this panel the keys once it is
// activated explicitly (makeKeyAndOrderFront). Showing alone still does not activate it. Managed
// (not override-redirect), so the focus comes and goes through the window manager.
KeyboardEnabledPanel::KeyboardEnabledPanel(QWidget* parent)
    : AnimatedPanel(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint, true, parent) {}

}  // namespace penwhisk
