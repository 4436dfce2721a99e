#include "ui/ReturnKey.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace penwhisk {

bool pressForReturn(const QKeyEvent* event, QWidget* focus, QAbstractButton* fallback) {
  const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (!returnKey || modifiers != Qt::NoModifier) {
    return false;
  }
  // Push and tool buttons only: a switch or a check box keeps Space as its key.
  QAbstractButton* button = nullptr;
  if (qobject_cast<QPushButton*>(focus) != nullptr ||
      qobject_cast<QToolButton*>(focus) != nullptr) {
    button = static_cast<QAbstractButton*>(focus);
  } else if (fallback != nullptr && fallback->isVisible()) {
    button = fallback;
  }
  if (button != nullptr && button->isEnabled()) {
    button->click();
  }
  return true;
}

}  // namespace penwhisk
