#include "overlay/panels/KeyboardEnabledPanel.h"

#include <QKeyEvent>

namespace penwhisk {

// Without WindowDoesNotAcceptFocus: the window manager may give this panel the keys once it is
// activated explicitly (makeKeyAndOrderFront). Showing alone still does not activate it. Managed
// (not override-redirect), so the focus comes and goes through the window manager.
KeyboardEnabledPanel::KeyboardEnabledPanel(QWidget* parent)
    : AnimatedPanel(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint, true, parent) {}

void KeyboardEnabledPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_escapeAction) {
    event->accept();
    // The action may hide the panel and replace its view: run a copy.
    const std::function<void()> action = m_escapeAction;
    action();
    return;
  }
  AnimatedPanel::keyPressEvent(event);
}

}  // namespace penwhisk
