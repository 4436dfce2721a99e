#pragma once

#include <functional>

#include "overlay/panels/AnimatedPanel.h"

namespace penwhisk {

/// The panel for views that take typing (the generation window and the input panel): the same
/// floating panel, but it may take the keyboard focus when it is brought forward as key.
class KeyboardEnabledPanel final : public AnimatedPanel {
  Q_OBJECT

 public:
  explicit KeyboardEnabledPanel(QWidget* parent = nullptr);

  bool canBecomeKeyWindow() const override { return true; }

  /// What Escape does when nothing inside the panel took the key. While the panel has the focus
  /// the global event monitor never sees the keys, so without this Escape could not dismiss it.
  void setEscapeAction(std::function<void()> action) { m_escapeAction = std::move(action); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> m_escapeAction;
};

}  // namespace penwhisk
