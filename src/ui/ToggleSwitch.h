#pragma once

#include <QAbstractButton>

namespace penwhisk {

/// An on/off switch drawn as a sliding knob; a checkable button, so `toggled` reports the user's
/// change. `mini` draws the small size used in lists.
class ToggleSwitch final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ToggleSwitch(QWidget* parent = nullptr, bool mini = false);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_mini;
};

}  // namespace penwhisk
