/*
 * Gives screen readers a tree for the actions list in which each row widget is a list item under
 * the list. A factory, installed once with Qt's accessibility system, builds ActionListAccessible
 * for an ActionListWidget and ActionRowAccessible for an ActionRowView. The list names its
 * children through its items' row widgets, and a row finds its list again through its viewport, so
 * both sides agree on parent and index. A row's checked, selected and focused states are read from
 * the switch and the list's current row each time they are asked for.
 */
#include "ui/ActionListAccessibility.h"

#include <QAccessibleWidget>

#include "ui/ActionSettingsPage.h"
#include "ui/ToggleSwitch.h"

namespace penwhisk {

namespace {

ActionListWidget* listOf(const QWidget* row) {
  // A row widget sits in the list's viewport.
  const QWidget* viewport = row->parentWidget();
  // Null when the row is not inside an ActionListWidget's viewport; callers then fall back to Qt's
  // default parent or leave the list-based states as they are.
  return viewport == nullptr ? nullptr : qobject_cast<ActionListWidget*>(viewport->parentWidget());
}

/// One action's row: a list item named by the action, checked while the action is on, with the
/// row's own widgets (the name, the edit button, the switch) as its children.
class ActionRowAccessible final : public QAccessibleWidget {
 public:
  explicit ActionRowAccessible(ActionRowView* row)
      : QAccessibleWidget(row, QAccessible::ListItem) {}

  QAccessibleInterface* parent() const override {
    ActionListWidget* list = listOf(widget());
    return list == nullptr ? QAccessibleWidget::parent()
                           : QAccessible::queryAccessibleInterface(list);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.focusable = true;
    state.selectable = true;
    const auto* row = static_cast<const ActionRowView*>(widget());
    state.checkable = true;
    state.checked = row->enabledSwitch()->isChecked();
    if (ActionListWidget* list = listOf(row)) {
      const int index = list->rowOfWidget(row);
      // Only the list's current row can be selected or focused; rowOfWidget gives -1 for an
      // unknown row, and the index >= 0 test keeps that from matching a currentRow of -1.
      const bool current = index >= 0 && index == list->currentRow();
      state.selected = current && list->item(index)->isSelected();
      state.focused = current && list->hasFocus();
    }
    return state;
  }
};

/// The list: its children are the rows, in the list's order.
class ActionListAccessible final : public QAccessibleWidget {
 public:
  explicit ActionListAccessible(ActionListWidget* list)
      : QAccessibleWidget(list, QAccessible::List) {}

  int childCount() const override { return list()->count(); }

  QAccessibleInterface* child(int index) const override {
    QListWidgetItem* item = list()->item(index);
    QWidget* row = item == nullptr ? nullptr : list()->itemWidget(item);
    return row == nullptr ? nullptr : QAccessible::queryAccessibleInterface(row);
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    auto* row = child == nullptr ? nullptr : qobject_cast<QWidget*>(child->object());
    return row == nullptr ? -1 : list()->rowOfWidget(row);
  }

  QAccessibleInterface* focusChild() const override {
    // With no current row, currentRow is -1, item(-1) is null and child returns null.
    return list()->hasFocus() ? child(list()->currentRow()) : nullptr;
  }

 private:
  ActionListWidget* list() const { return static_cast<ActionListWidget*>(widget()); }
};

QAccessibleInterface* actionListInterface(const QString& /*className*/, QObject* object) {
  if (auto* row = qobject_cast<ActionRowView*>(object)) {
    return new ActionRowAccessible(row);
  }
  if (auto* list = qobject_cast<ActionListWidget*>(object)) {
    return new ActionListAccessible(list);
  }
  return nullptr;
}

}  // namespace

void installActionListAccessibility() {
  // The function-local static runs the lambda once, so repeated calls never register the factory a
  // second time.
  static const bool installed = [] {
    QAccessible::installFactory(&actionListInterface);
    return true;
  }();
  (void)installed;
}

}  // namespace penwhisk
