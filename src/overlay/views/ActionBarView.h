#pragma once

#include <QWidget>
#include <vector>

#include "overlay/views/ActionCallbacks.h"

class QAbstractButton;

namespace penwhisk {

/// One horizontal row of the actions' names as plain buttons separated by thin dividers, on a
/// rounded translucent card. A click hands the action and the view's own snapshot back.
class ActionBarView final : public QWidget {
  Q_OBJECT

 public:
  ActionBarView(std::vector<Action> actions, PerformAction performAction, CursorInfo cursorInfo,
                QWidget* parent = nullptr);

  const std::vector<Action>& actions() const { return m_actions; }
  const CursorInfo& cursorInfo() const { return m_cursorInfo; }
  /// The button of the item at `index` (display order).
  QAbstractButton* itemButton(std::size_t index) const;
  /// How many dividers the bar shows.
  int dividerCount() const { return m_dividerCount; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<Action> m_actions;
  PerformAction m_performAction;
  CursorInfo m_cursorInfo;
  std::vector<QAbstractButton*> m_buttons;
  int m_dividerCount = 0;
};

}  // namespace penwhisk
