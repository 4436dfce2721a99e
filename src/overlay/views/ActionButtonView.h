#pragma once

#include <QWidget>
#include <functional>

class QAbstractButton;

namespace penwhisk {

/// The small magic-wand button shown at the mouse pointer; a click calls `action`.
class ActionButtonView final : public QWidget {
  Q_OBJECT

 public:
  explicit ActionButtonView(std::function<void()> action, QWidget* parent = nullptr);

  QAbstractButton* button() const { return m_button; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> m_action;
  QAbstractButton* m_button;
};

}  // namespace penwhisk
