#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QToolButton>
#include <QUuid>
#include <optional>
#include <set>

#include "settings/Action.h"
#include "ui/ActionEditDialog.h"
#include "ui/FormPage.h"

namespace penwhisk {

class SettingsManager;

class ToggleSwitch;

/// One opening of the action editor.
struct EditingAction {
  QUuid id;
  int index = 0;  // the edited position; for a new action the list's length when added
  Action action;  // as it was when the editor opened, or the new-action template
};

/// One row of the actions list: icon, name, the edit button (editable actions only) and the
/// enabled switch, drawn over the list's item. The row never changes its own copy; the list is
/// rebuilt from the store. Screen readers read the item under it (named by the action,
/// checkable, checked while the action is on); the keyboard reaches the row's buttons through
/// the list's keys, so they take no focus themselves.
class ActionRowView final : public QWidget {
  Q_OBJECT

 public:
  ActionRowView(const Action& action, bool isEditable, std::function<void()> onEdit,
                std::function<void(bool)> onToggle, QWidget* parent = nullptr);

  QToolButton* editButton() const { return m_edit; }
  ToggleSwitch* enabledSwitch() const { return m_switch; }

 private:
  QToolButton* m_edit = nullptr;
  ToggleSwitch* m_switch;
};

/// The list widget of the page; a drop becomes one move of the stored list. On the current
/// row, Return, Enter and F2 ask to edit it, Space to switch it on or off, and Alt+Up and
/// Alt+Down to move it one place.
class ActionListWidget final : public QListWidget {
  Q_OBJECT

 public:
  explicit ActionListWidget(QWidget* parent = nullptr);
  std::function<void(const std::set<int>& sources, int destination)> onMove;
  std::function<void(int row)> onEditRequested;
  std::function<void(int row)> onToggleRequested;
  std::function<void(int row, int step)> onMoveRequested;

  /// The position of the row shown by `widget`, or -1.
  int rowOfWidget(const QWidget* widget) const;

 protected:
  bool event(QEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool isRowKey(const QKeyEvent* event) const;
  /// -1 or 1 for Alt+Up or Alt+Down on a row that can move that way; otherwise 0.
  int moveStep(const QKeyEvent* event) const;
};

/// The Rewrite page: the rewrite actions in stored order, each switched on or off, reordered by
/// dragging or Alt+Up / Alt+Down, edited in the action editor, added from a template and removed.
/// Every change is stored at once. Actions named "Copy" or "Paste" cannot be edited or removed.
class ActionSettingsPage final : public FormPage {
  Q_OBJECT

 public:
  explicit ActionSettingsPage(SettingsManager& settings, QWidget* parent = nullptr);

  static const Action& newActionTemplate();
  static bool isEditable(const Action& action);

  ActionListWidget* list() const { return m_list; }
  QToolButton* addButton() const { return m_add; }
  QToolButton* removeButton() const { return m_remove; }
  ActionRowView* row(int index) const;
  ActionEditDialog* editor() const { return m_editor; }
  /// The line about stored actions that could not be read; null when there are none.
  QLabel* unreadableNotice() const { return m_unreadableNotice; }
  const std::optional<EditingAction>& editingAction() const { return m_editing; }
  bool isAddingNewAction() const { return m_isAddingNewAction; }
  std::optional<int> selectedActionIndex() const { return m_selected; }

  void addAction();
  void editAction(int index);
  void removeSelected();
  void setActionEnabled(int index, bool enabled);
  void moveActions(const std::set<int>& sources, int destination);
  /// Moves one action `step` places (-1 up, 1 down); it stays the selected one.
  void moveAction(int index, int step);
  void selectActionIndex(std::optional<int> index);

 private:
  void rebuild();
  void openEditor();
  void writeEditedAction(const Action& action);
  bool canRemove() const;
  /// The keys of a row for screen readers, after the new position of a row just moved.
  QString rowDescription(const Action& action, int index) const;

  SettingsManager& m_settings;
  std::optional<EditingAction> m_editing;
  std::optional<int> m_selected;
  bool m_isAddingNewAction = false;
  ActionListWidget* m_list;
  QToolButton* m_add;
  QToolButton* m_remove;
  QPointer<ActionEditDialog> m_editor;
  QLabel* m_unreadableNotice = nullptr;
  bool m_rebuilding = false;
  std::optional<int> m_movedRow;
};

}  // namespace penwhisk
