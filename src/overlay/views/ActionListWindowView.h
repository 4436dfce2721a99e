#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "overlay/views/ActionCallbacks.h"

namespace penwhisk {

class ActionListRow;

/// A vertical list of actions, each row with the action's symbol and name, highlighted under
/// the pointer; a single click hands the row's action and the view's own snapshot back.
class ActionListWindowView final : public QWidget {
  Q_OBJECT

 public:
  ActionListWindowView(std::vector<Action> availableActions, CursorInfo cursorInfo,
                       PerformAction performAction, QWidget* parent = nullptr);

  static constexpr int kWidth = 200;

  const std::vector<Action>& availableActions() const { return m_actions; }
  const CursorInfo& cursorInfo() const { return m_cursorInfo; }
  /// The action of the row under the pointer; rows are told apart by position, so of two equal
  /// actions only the hovered row lights up.
  std::optional<Action> hoveredAction() const;
  std::optional<std::size_t> hoveredIndex() const { return m_hovered; }
  /// The row widget at `index` (display order), for hover and click delivery.
  QWidget* row(std::size_t index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class ActionListRow;
  void rowEntered(std::size_t index);
  void rowLeft(std::size_t index);
  void rowClicked(std::size_t index);

  std::vector<Action> m_actions;
  CursorInfo m_cursorInfo;
  PerformAction m_performAction;
  std::optional<std::size_t> m_hovered;
  std::vector<ActionListRow*> m_rows;
};

}  // namespace penwhisk
