/*
 * Implements the Rewrite settings page over the list of rewrite actions held by SettingsManager.
 * Every change copies the stored vector, alters the copy and stores it with setRewriteActions. The
 * page then rebuilds its whole list from the rewriteActionsChanged signal rather than changing
 * rows in place. ActionListWidget turns keys and drops into callbacks that carry row numbers,
 * ActionRowView forwards its edit button and switch, and ActionEditDialog works on an
 * EditingAction copy that writeEditedAction stores. The selected position m_selected outlives
 * rebuilds, and m_rebuilding keeps the page's own current-row changes from being read back as user
 * selection.
 */
#include "ui/ActionSettingsPage.h"

#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <algorithm>

#include "settings/SettingsManager.h"
#include "ui/ActionEditDialog.h"
#include "ui/ToggleSwitch.h"
#include "ui/UiSymbols.h"

namespace penwhisk {

namespace {

// Actions whose name is exactly one of these, compared case-sensitively, get no edit button and
// cannot be removed.
const char* const kNonEditableActions[] = {"Copy", "Paste"};

QToolButton* barButton(const QString& symbol, QWidget* parent) {
  auto* button = new QToolButton(parent);
  // The symbol is drawn once here in the parent's text colour, at 14 px on a 26x22 button.
  button->setIcon(QIcon(symbolImage(symbol, 14, parent->palette().color(QPalette::WindowText))));
  button->setFixedSize(26, 22);
  return button;
}

/// Draws the Rewrite list's items under their row widgets: a light tint for the selected row,
/// so the row's accent-coloured icon and switch stay visible on it, and a frame around the
/// current row while the list has the focus.
class ActionRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& /*index*/) const override {
    const QColor accent = option.palette.color(QPalette::Highlight);
    // Inset by 1.5 px on each side so the 2 px focus pen stays inside the item; a 300x38 item
    // gives a 297x35 box.
    const QRectF box = QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // Only the tint and the frame are drawn; the item's own text and check box are never painted,
    // as the row widget over it shows them.
    if (option.state & QStyle::State_Selected) {
      QColor tint = accent;
      tint.setAlphaF(0.22);
      painter->setBrush(tint);
      painter->drawRoundedRect(box, 6, 6);
    }
    if (option.state & QStyle::State_HasFocus) {
      painter->setBrush(Qt::NoBrush);
      painter->setPen(QPen(accent, 2));
      painter->drawRoundedRect(box, 6, 6);
    }
    painter->restore();
  }

  /// The row widget covers its whole item; Qt would place it beside a check box's room.
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& /*index*/) const override {
    editor->setGeometry(option.rect);
  }
};

}  // namespace

ActionRowView::ActionRowView(const Action& action, bool isEditable, std::function<void()> onEdit,
                             std::function<void(bool)> onToggle, QWidget* parent)
    : QWidget(parent) {
  const QString actionName = QString::fromStdString(action.name);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 8, 2);
  auto* icon = new QLabel(this);
  icon->setFixedSize(32, 32);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(
      symbolImage(QString::fromStdString(action.icon), 16, palette().color(QPalette::Highlight)));
  layout->addWidget(icon);
  auto* name = new QLabel(actionName, this);
  // Plain text, so a name holding markup characters is shown as typed.
  name->setTextFormat(Qt::PlainText);
  layout->addWidget(name);
  layout->addStretch(1);
  if (isEditable) {
    m_edit = new QToolButton(this);
    m_edit->setAutoRaise(true);
    m_edit->setIcon(
        QIcon(symbolImage(QStringLiteral("pencil"), 14, palette().color(QPalette::WindowText))));
    m_edit->setToolTip(tr("Edit"));
    m_edit->setAccessibleName(tr("Edit"));
    m_edit->setFocusPolicy(Qt::NoFocus);
    // onEdit is captured by value, so the button keeps its own copy after the constructor returns.
    connect(m_edit, &QToolButton::clicked, this, [onEdit] { onEdit(); });
    layout->addWidget(m_edit);
  }
  m_switch = new ToggleSwitch(this, true);
  m_switch->setChecked(action.enabled);
  m_switch->setAccessibleName(actionName);
  m_switch->setFocusPolicy(Qt::NoFocus);
  // Any turn of the switch (a click, the keyboard, a screen reader's toggle) asks the store.
  connect(m_switch, &ToggleSwitch::toggled, this, [this, onToggle](bool on) {
    // The row shows the stored value until the store's list changes.
    const QSignalBlocker blocker(m_switch);
    // Setting the switch back to !on would fire toggled again; the blocker stops that, so onToggle
    // runs once for each turn.
    m_switch->setChecked(!on);
    onToggle(on);
  });
  layout->addWidget(m_switch);
}

ActionListWidget::ActionListWidget(QWidget* parent) : QListWidget(parent) {
  // Parented to the list, which deletes the delegate with it.
  setItemDelegate(new ActionRowDelegate(this));
}

int ActionListWidget::rowOfWidget(const QWidget* widget) const {
  // A linear search comparing each item's widget pointer; with rows showing widgets A, B and C, C
  // gives 2.
  for (int row = 0; row < count(); ++row) {
    if (itemWidget(item(row)) == widget) {
      return row;
    }
  }
  return -1;
}

int ActionListWidget::moveStep(const QKeyEvent* event) const {
  // The keypad flag is masked off so arrows from the keypad count the same; any other modifier
  // with Alt, such as Alt+Shift, gives 0.
  if (currentRow() < 0 || (event->modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier) {
    return 0;
  }
  const int step = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
  const int target = currentRow() + step;
  // The step is kept only if the target stays in range: Alt+Up on row 0 gives target -1 and
  // returns 0, and isRowKey then leaves the key to the base list.
  return target >= 0 && target < count() ? step : 0;
}

bool ActionListWidget::isRowKey(const QKeyEvent* event) const {
  if (moveStep(event) != 0) {
    return true;
  }
  // Return, Enter, F2 and Space count only without modifiers and only while a row is current;
  // Shift+Space, or any of them with no current row, stays with the list.
  if (currentRow() < 0 || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    return false;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
    case Qt::Key_Space:
      return true;
    default:
      return false;
  }
}

bool ActionListWidget::event(QEvent* event) {
  // The row's keys come here before any shortcut of the window (a default button's Return).
  if (event->type() == QEvent::ShortcutOverride && isRowKey(static_cast<QKeyEvent*>(event))) {
    // Accepting the override makes Qt deliver the key as an ordinary press to keyPressEvent rather
    // than firing the shortcut.
    event->accept();
    return true;
  }
  return QListWidget::event(event);
}

void ActionListWidget::keyPressEvent(QKeyEvent* event) {
  if (!isRowKey(event)) {
    QListWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  // A move is handled and returns here, so the dispatch below only ever sees Return, Enter, F2 or
  // Space.
  if (const int step = moveStep(event); step != 0) {
    if (onMoveRequested) {
      onMoveRequested(currentRow(), step);
    }
    return;
  }
  // Space toggles and the other three edit; the handler receives the current row and checks on its
  // own whether that row may be edited.
  const auto& handler = event->key() == Qt::Key_Space ? onToggleRequested : onEditRequested;
  if (handler) {
    handler(currentRow());
  }
}

void ActionListWidget::dropEvent(QDropEvent* event) {
  // Only drags from this list are taken. The base dropEvent is never called, so Qt moves no item
  // itself; the store change and the rebuild that follows it reorder the rows.
  if (event->source() != this || !onMove) {
    event->ignore();
    return;
  }
  std::set<int> sources;
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    sources.insert(index.row());
  }
  const QModelIndex target = indexAt(event->position().toPoint());
  // A drop below the last item lands at the end, and one on the lower half of an item inserts
  // after it: a drop at y 30 on row 2, whose rect spans y 0 to 37 with centre 18, gives
  // destination 3.
  int destination = count();
  if (target.isValid()) {
    destination = target.row();
    const QRect rect = visualRect(target);
    if (event->position().y() > rect.center().y()) {
      ++destination;
    }
  }
  // IgnoreAction reports that nothing was moved, so the drag's source removes no item afterwards.
  event->setDropAction(Qt::IgnoreAction);
  event->accept();
  if (!sources.empty()) {
    onMove(sources, destination);
  }
}

ActionSettingsPage::ActionSettingsPage(SettingsManager& settings, QWidget* parent)
    : FormPage(parent), m_settings(settings) {
  FormSection* section = addSection();
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(
      secondaryLabel(tr("Reorder and enable/disable actions, add your own actions with custom AI "
                        "prompt.")));
  // Checked once while the page is built; the notice is not added or removed later.
  if (m_settings.hasUnreadableStoredActions()) {
    m_unreadableNotice = new QLabel(
        tr("Some stored actions could not be read (they may come from a newer version of "
           "Penwhisk). They are not shown here but stay in the settings file, unchanged."));
    m_unreadableNotice->setWordWrap(true);
    m_unreadableNotice->setAccessibleName(m_unreadableNotice->text());
    layout->addWidget(m_unreadableNotice);
  }
  m_list = new ActionListWidget;
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  // InternalMove limits drags to this list; dropEvent turns each drop into a single call of
  // onMove.
  m_list->setDragDropMode(QAbstractItemView::InternalMove);
  m_list->setDefaultDropAction(Qt::MoveAction);
  m_list->setMinimumHeight(300);
  m_list->setAccessibleName(tr("Rewrite Actions"));
  m_list->onMove = [this](const std::set<int>& sources, int destination) {
    moveActions(sources, destination);
  };
  m_list->onMoveRequested = [this](int row, int step) { moveAction(row, step); };
  // The keyboard edit goes through the same range and isEditable checks as the edit button's
  // presence, so Return on an action named Copy or Paste does nothing.
  m_list->onEditRequested = [this](int row) {
    const auto& actions = m_settings.rewriteActions();
    if (row >= 0 && std::size_t(row) < actions.size() && isEditable(actions[std::size_t(row)])) {
      editAction(row);
    }
  };
  m_list->onToggleRequested = [this](int row) {
    const auto& actions = m_settings.rewriteActions();
    if (row >= 0 && std::size_t(row) < actions.size()) {
      setActionEnabled(row, !actions[std::size_t(row)].enabled);
    }
  };
  connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
    // Only changes the user makes update m_selected; rebuild and selectActionIndex set
    // m_rebuilding while they move the current row themselves.
    if (!m_rebuilding) {
      selectActionIndex(row < 0 ? std::nullopt : std::optional(row));
    }
  });
  layout->addWidget(m_list, 1);
  auto* bar = new QHBoxLayout;
  bar->setSpacing(0);
  m_add = barButton(QStringLiteral("plus"), content);
  m_remove = barButton(QStringLiteral("minus"), content);
  // The symbols are the buttons' only labels.
  m_add->setAccessibleName(tr("Add"));
  m_remove->setAccessibleName(tr("Remove"));
  connect(m_add, &QToolButton::clicked, this, &ActionSettingsPage::addAction);
  connect(m_remove, &QToolButton::clicked, this, &ActionSettingsPage::removeSelected);
  bar->addWidget(m_add);
  bar->addWidget(m_remove);
  bar->addStretch(1);
  layout->addLayout(bar);
  section->addWidget(content);
  // Every store change, this page's own included, rebuilds the list.
  connect(&m_settings, &SettingsManager::rewriteActionsChanged, this, &ActionSettingsPage::rebuild);
  rebuild();
}

const Action& ActionSettingsPage::newActionTemplate() {
  // Built once on the first call; addAction copies it into an EditingAction, so editing a new
  // action never alters the template.
  static const Action action = [] {
    Action a;
    a.name = "New Action";
    a.systemPrompt =
        "You are a specialist in \u2026\u2026 \nFollow these steps to convert the content:\n\n"
        "<text_to_rewrite>\n{{user_input}}\n</text_to_rewrite>\n\nSteps:\n1. ";
    a.inputType = ActionInputType::textSelection;
    a.minSelectionLength = 1;
    a.requiresContext = false;
    a.icon = "star";
    a.generatesText = true;
    a.enabled = true;
    return a;
  }();
  return action;
}

bool ActionSettingsPage::isEditable(const Action& action) {
  for (const char* name : kNonEditableActions) {
    if (action.name == name) {
      return false;
    }
  }
  return true;
}

ActionRowView* ActionSettingsPage::row(int index) const {
  QListWidgetItem* item = m_list->item(index);
  // Null for a position with no item, such as -1 or one past the end.
  return item == nullptr ? nullptr : qobject_cast<ActionRowView*>(m_list->itemWidget(item));
}

void ActionSettingsPage::rebuild() {
  // m_rebuilding stays set while clear() and setCurrentRow move the current row, so the
  // currentRowChanged handler does not overwrite m_selected with -1 or with the restored row.
  m_rebuilding = true;
  m_list->clear();
  const std::vector<Action>& actions = m_settings.rewriteActions();
  for (int i = 0; i < int(actions.size()); ++i) {
    const Action& action = actions[std::size_t(i)];
    auto* item = new QListWidgetItem(m_list);
    // What screen readers read; the row widget over the item draws it.
    item->setData(Qt::AccessibleTextRole, QString::fromStdString(action.name));
    item->setData(Qt::AccessibleDescriptionRole, rowDescription(action, i));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
                   Qt::ItemIsUserCheckable);
    item->setCheckState(action.enabled ? Qt::Checked : Qt::Unchecked);
    // Each row's callbacks capture its position i, which holds only until the next rebuild
    // replaces every row.
    auto* rowView = new ActionRowView(
        actions[std::size_t(i)], isEditable(actions[std::size_t(i)]), [this, i] { editAction(i); },
        [this, i](bool on) { setActionEnabled(i, on); });
    // Width 0 lets the list stretch the row across; the height is fixed at 38 px.
    item->setSizeHint(QSize(0, 38));
    m_list->setItemWidget(item, rowView);
  }
  // rowDescription reads the moved-row note only during the rebuild right after a move; it is
  // cleared here so later rebuilds describe that row without it.
  m_movedRow.reset();
  // The selection is restored by position; a position past the new end leaves no current row while
  // m_selected keeps its value.
  if (m_selected && *m_selected < m_list->count()) {
    m_list->setCurrentRow(*m_selected);
  }
  m_rebuilding = false;
  m_remove->setEnabled(canRemove());
}

void ActionSettingsPage::selectActionIndex(std::optional<int> index) {
  m_selected = index;
  // When this runs from the list's currentRowChanged handler, the guard stops the setCurrentRow
  // below from re-entering that handler.
  if (!m_rebuilding) {
    m_rebuilding = true;
    if (index && *index < m_list->count()) {
      m_list->setCurrentRow(*index);
    } else {
      // A missing or out-of-range position clears both the current row and the selection.
      m_list->setCurrentRow(-1);
      m_list->clearSelection();
    }
    m_rebuilding = false;
  }
  m_remove->setEnabled(canRemove());
}

bool ActionSettingsPage::canRemove() const {
  // A position past the end (the list shrank elsewhere) counts as no selection.
  const auto& actions = m_settings.rewriteActions();
  return m_selected && *m_selected >= 0 && std::size_t(*m_selected) < actions.size() &&
         isEditable(actions[std::size_t(*m_selected)]);
}

void ActionSettingsPage::addAction() {
  // writeEditedAction appends instead of replacing while this is set; it clears the flag after
  // appending, and the editor's cancel callback clears it too.
  m_isAddingNewAction = true;
  // The index is the list's length at this moment, 5 for five actions; an append does not use it.
  m_editing = EditingAction{QUuid::createUuid(), int(m_settings.rewriteActions().size()),
                            newActionTemplate()};
  openEditor();
}

void ActionSettingsPage::editAction(int index) {
  const auto& actions = m_settings.rewriteActions();
  if (index < 0 || std::size_t(index) >= actions.size()) {
    return;
  }
  // The editor works on this snapshot: a later store change at this position does not reach the
  // open dialog, and Save replaces whatever sits at the position by then.
  m_editing = EditingAction{QUuid::createUuid(), index, actions[std::size_t(index)]};
  openEditor();
}

void ActionSettingsPage::openEditor() {
  if (m_editor) {
    m_editor->close();
  }
  // read returns a default Action when no edit is under way; onSave drops the editing copy only
  // after writeEditedAction has stored it.
  m_editor = new ActionEditDialog([this] { return m_editing ? m_editing->action : Action{}; },
                                  [this](const Action& action) { writeEditedAction(action); },
                                  [this] { m_editing.reset(); },
                                  [this] {
                                    m_isAddingNewAction = false;
                                    m_editing.reset();
                                  },
                                  window());
  // Deleted on close; m_editor is a QPointer, so it reads null afterwards.
  m_editor->setAttribute(Qt::WA_DeleteOnClose);
  m_editor->open();
}

void ActionSettingsPage::writeEditedAction(const Action& action) {
  std::vector<Action> actions = m_settings.rewriteActions();
  if (m_isAddingNewAction) {
    actions.push_back(action);
    m_settings.setRewriteActions(std::move(actions));
    m_isAddingNewAction = false;
    return;
  }
  // Nothing is written without an editing copy, or when the list has shrunk below the edited
  // position.
  if (!m_editing || m_editing->index < 0 || std::size_t(m_editing->index) >= actions.size()) {
    return;
  }
  actions[std::size_t(m_editing->index)] = action;
  m_settings.setRewriteActions(std::move(actions));
}

void ActionSettingsPage::removeSelected() {
  if (!canRemove()) {
    return;
  }
  std::vector<Action> actions = m_settings.rewriteActions();
  const int removed = *m_selected;
  // canRemove has already checked that *m_selected is in range and names an editable action.
  actions.erase(actions.begin() + removed);
  // The row that takes the removed one's place (or the new last one) becomes the current row
  // and the list takes the focus, as the Remove button may have nothing left to remove.
  const bool hadFocus = m_remove->hasFocus();
  // Removing row 4 of five leaves four actions and selects row 3; removing row 1 of five selects
  // row 1, the action that moved up into it.
  m_selected =
      actions.empty() ? std::nullopt : std::optional(std::min(removed, int(actions.size()) - 1));
  // m_selected is set before storing, so the rebuild caused by the store change restores this row.
  m_settings.setRewriteActions(std::move(actions));
  selectActionIndex(m_selected);
  if (hadFocus) {
    m_list->setFocus(Qt::OtherFocusReason);
  }
}

void ActionSettingsPage::moveAction(int index, int step) {
  const int target = index + step;
  const int size = int(m_settings.rewriteActions().size());
  // Index 0 with step -1 gives target -1 and returns with no change.
  if (index < 0 || index >= size || target < 0 || target >= size) {
    return;
  }
  // The moved row stays the current one and says where it went.
  m_selected = target;
  m_movedRow = target;
  // The destination counts positions before removal: moving up inserts before the target and
  // moving down after it. Moving row 2 of five down gives destination 4, and moveActions puts the
  // action at position 3, the target.
  moveActions({index}, step < 0 ? target : target + 1);
}

QString ActionSettingsPage::rowDescription(const Action& action, int index) const {
  // Qt's AT-SPI bridge does not pass "checkable" on, so an action that is off would have no
  // state at all: the description says it.
  QString text = action.enabled ? tr("On.") : tr("Off.");
  // Only the row recorded by moveAction gets the position note; index 1 of five reads "Moved to
  // position 2 of 5."
  if (m_movedRow == index) {
    const auto total = qsizetype(m_settings.rewriteActions().size());
    text = tr("Moved to position %1 of %2.").arg(index + 1).arg(total) + ' ' + text;
  }
  return text + ' ' +
         (isEditable(action)
              ? tr("Return or F2 edits the action; Space turns it on or off; Alt+Up and "
                   "Alt+Down move it.")
              : tr("Space turns the action on or off; Alt+Up and Alt+Down move it."));
}

void ActionSettingsPage::setActionEnabled(int index, bool enabled) {
  std::vector<Action> actions = m_settings.rewriteActions();
  if (index < 0 || std::size_t(index) >= actions.size()) {
    return;
  }
  actions[std::size_t(index)].enabled = enabled;
  m_settings.setRewriteActions(std::move(actions));
}

void ActionSettingsPage::moveActions(const std::set<int>& sources, int destination) {
  std::vector<Action> actions = m_settings.rewriteActions();
  const int size = int(actions.size());
  std::vector<Action> moved;
  std::vector<Action> rest;
  int insertAt = 0;
  for (int i = 0; i < size; ++i) {
    // insertAt counts the remaining rows that sit before destination, which turns a position in
    // the full list into one in the list without the moved rows. Sources outside 0 to size-1 are
    // never matched, and moved rows keep their relative order.
    if (sources.count(i) != 0) {
      moved.push_back(actions[std::size_t(i)]);
    } else {
      if (i < destination) {
        ++insertAt;
      }
      rest.push_back(actions[std::size_t(i)]);
    }
  }
  // With sources {2} and destination 4 in five actions, rest is rows 0, 1, 3, 4 with insertAt 3,
  // giving the order 0, 1, 3, 2, 4.
  rest.insert(rest.begin() + insertAt, moved.begin(), moved.end());
  m_settings.setRewriteActions(std::move(rest));
}

}  // namespace penwhisk
