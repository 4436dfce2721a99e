#pragma once

#include "overlay/panels/AnimatedPanel.h"

namespace penwhisk {

/// The panel for views that take typing (the generation window and the input panel): the same
/// floating panel, but it may take the keyboard focus when it is brought forward as key.
class KeyboardEnabledPanel final : public AnimatedPanel {
  Q_OBJECT

 public:
  explicit KeyboardEnabledPanel(QWidget* parent = nullptr);

  bool canBecomeKeyWindow() const override { return true; }
};

}  // namespace penwhisk
