/*
 * Exercises the settings page that lists rewrite actions, together with its edit dialog and symbol
 * picker, driving them through clicks, keys and accessibility queries. The fixture stores the
 * seven default actions, in the order Copy, Friendly, Professional, Concise, Summary, List,
 * "Rewrite into…", and then shows the page. Most steps call settle so that the posted events
 * behind list rebuilds and dialog opening or closing have run before anything is asserted. Every
 * change is checked through the stored settings, not only through the widgets.
 */
#include "ui/ActionSettingsPage.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <nlohmann/json.hpp>

#include "UiTestSupport.h"
#include "ui/ActionEditDialog.h"
#include "ui/SymbolPickerDialog.h"
#include "ui/ToggleSwitch.h"

namespace penwhisk {
namespace {

using test::settle;

// The prompt is derived from the name, so actions built here differ only by name and icon.
Action named(const std::string& name, const std::string& icon = "star") {
  Action action;
  action.name = name;
  action.systemPrompt = name + " prompt";
  action.icon = icon;
  action.generatesText = true;
  return action;
}

std::vector<std::string> names(const std::vector<Action>& actions) {
  std::vector<std::string> result;
  for (const Action& action : actions) {
    result.push_back(action.name);
  }
  return result;
}

// settings, secrets and workspace come from test::UiFixture.
class ActionSettingsPageTest : public ::testing::Test, public test::UiFixture {
 protected:
  void SetUp() override {
    settings.setRewriteActions(SettingsManager::defaultActions());
    page = std::make_unique<ActionSettingsPage>(settings);
    page->show();
    settle();
  }
  /// The editor that is open now.
  ActionEditDialog* editor() {
    settle();
    return page->editor();
  }

  std::unique_ptr<ActionSettingsPage> page;
};

TEST_F(ActionSettingsPageTest, NewActionTemplateText) {
  const Action& action = ActionSettingsPage::newActionTemplate();
  // The two sizes differ by 4: the template holds characters that take more UTF-8 bytes than
  // UTF-16 code units.
  EXPECT_EQ(QString::fromStdString(action.systemPrompt).size(), 135);
  EXPECT_EQ(action.systemPrompt.size(), 139u);
  EXPECT_TRUE(action.systemPrompt.ends_with("Steps:\n1. "));
  EXPECT_EQ(action.name, "New Action");
  EXPECT_EQ(action.icon, "star");
}

TEST_F(ActionSettingsPageTest, StoredActionsThatCannotBeReadAreMentionedAndTheRestListed) {
  EXPECT_EQ(page->unreadableNotice(), nullptr);
  FakeUserDefaults stored;
  stored.set("hasLaunchedBefore", true);
  // The stored array holds one properly encoded action and one object with only a name. Only the
  // first becomes a row, and the notice reports the second.
  stored.set("storedActions",
             UserDefaultsData{"[" + *encodeAction(named("Mine")) + R"(,{"name":"Newer"}])"});
  SettingsManager withUnreadable(stored, secrets, workspace);
  ActionSettingsPage shown(withUnreadable);
  ASSERT_NE(shown.unreadableNotice(), nullptr);
  EXPECT_TRUE(shown.unreadableNotice()->text().contains("could not be read"));
  EXPECT_EQ(shown.list()->count(), 1);
}

TEST_F(ActionSettingsPageTest, CopyAndPasteAreProtected) {
  ASSERT_EQ(page->list()->count(), 7);
  // Row 0 is "Copy", which gets no edit button, and selecting it keeps Remove disabled, so the
  // click below stores nothing.
  EXPECT_EQ(page->row(0)->editButton(), nullptr);  // "Copy"
  for (int i = 1; i < 7; ++i) {
    EXPECT_NE(page->row(i)->editButton(), nullptr) << i;
  }
  EXPECT_FALSE(page->removeButton()->isEnabled());  // nothing selected
  page->list()->setCurrentRow(0);
  EXPECT_FALSE(page->removeButton()->isEnabled());
  page->removeButton()->click();
  EXPECT_EQ(settings.rewriteActions().size(), 7u);

  // The rule looks at the name only.
  EXPECT_FALSE(ActionSettingsPage::isEditable(named("Paste")));
  EXPECT_TRUE(ActionSettingsPage::isEditable(named("copy")));
}

TEST_F(ActionSettingsPageTest, RemoveTakesTheSelectedActionAndSelectsTheNextOne) {
  // After index 2 is removed, the following action moves up into index 2, and the selection stays
  // on that index.
  page->list()->setCurrentRow(2);  // "Professional"
  EXPECT_TRUE(page->removeButton()->isEnabled());
  page->removeButton()->click();
  settle();
  EXPECT_EQ(names(settings.rewriteActions()),
            (std::vector<std::string>{"Copy", "Friendly", "Concise", "Summary", "List",
                                      "Rewrite into\u2026"}));
  EXPECT_EQ(page->selectedActionIndex(), 2);  // "Concise", in the removed one's place
  EXPECT_EQ(page->list()->currentRow(), 2);
  EXPECT_TRUE(page->removeButton()->isEnabled());
}

TEST_F(ActionSettingsPageTest, SwitchStoresEnabledOnlyAndAtOnce) {
  const Action before = settings.rewriteActions()[3];
  // The click stores the change at once, touches only enabled, and opens no editor.
  page->row(3)->enabledSwitch()->click();
  settle();
  const Action after = settings.rewriteActions()[3];
  EXPECT_FALSE(after.enabled);
  EXPECT_EQ(after.name, before.name);
  EXPECT_EQ(after.systemPrompt, before.systemPrompt);
  EXPECT_EQ(after.icon, before.icon);
  EXPECT_FALSE(page->row(3)->enabledSwitch()->isChecked());
  EXPECT_EQ(page->editor(), nullptr);
}

TEST_F(ActionSettingsPageTest, MoveFirstBelowLastKeepsTheSelectedPosition) {
  settings.setRewriteActions({named("A"), named("B"), named("C")});
  settle();
  page->list()->setCurrentRow(0);
  // The destination is an insertion position in the list before the move. Moving {0} to 3 from A B
  // C gives B C A.
  page->moveActions({0}, 3);
  settle();
  EXPECT_EQ(names(settings.rewriteActions()), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(page->selectedActionIndex(), 0);
  // Moving {1,2} to 0 from B C A puts C A in front, giving C A B. Moving {0} to 2 then places C
  // before B, giving A C B.
  page->moveActions({1, 2}, 0);
  EXPECT_EQ(names(settings.rewriteActions()), (std::vector<std::string>{"C", "A", "B"}));
  page->moveActions({0}, 2);
  EXPECT_EQ(names(settings.rewriteActions()), (std::vector<std::string>{"A", "C", "B"}));
}

TEST_F(ActionSettingsPageTest, AddThenSaveAppendsTheTemplateAsEdited) {
  page->addButton()->click();
  ASSERT_NE(editor(), nullptr);
  // The editor opens on the new-action template and stays in add mode until saved or closed.
  EXPECT_TRUE(page->isAddingNewAction());
  EXPECT_EQ(editor()->nameField()->text(), "New Action");
  editor()->nameField()->setText("Pirate");
  editor()->promptEditor()->setPlainText("Talk like a pirate: {{user_input}}");
  editor()->saveButton()->click();
  settle();
  // Save appends a single action, and every field the editor has no control for keeps its template
  // value.
  ASSERT_EQ(settings.rewriteActions().size(), 8u);
  const Action& added = settings.rewriteActions().back();
  EXPECT_EQ(added.name, "Pirate");
  EXPECT_EQ(added.systemPrompt, "Talk like a pirate: {{user_input}}");
  EXPECT_EQ(added.icon, "star");
  EXPECT_EQ(added.inputType, ActionInputType::textSelection);
  EXPECT_EQ(added.minSelectionLength, 1);
  EXPECT_FALSE(added.requiresContext);
  EXPECT_TRUE(added.generatesText);
  EXPECT_TRUE(added.enabled);
  EXPECT_FALSE(page->isAddingNewAction());
  EXPECT_FALSE(page->editingAction().has_value());
  EXPECT_EQ(page->editor(), nullptr);
}

TEST_F(ActionSettingsPageTest, EveryWayOutOfAnAddIsACancelAndTheNextEditReplaces) {
  // Each of the three ways of closing must drop the draft and leave add mode. The edit of row 1
  // that follows must then save in place rather than append, which shows the add state did not
  // linger.
  const auto closeByCancel = [](ActionEditDialog* dialog) { dialog->cancelButton()->click(); };
  const auto closeByEscape = [](ActionEditDialog* dialog) {
    QTest::keyClick(dialog, Qt::Key_Escape);
  };
  const auto closeByWindow = [](ActionEditDialog* dialog) { dialog->close(); };
  for (const auto& closeEditor : {std::function<void(ActionEditDialog*)>(closeByCancel),
                                  std::function<void(ActionEditDialog*)>(closeByEscape),
                                  std::function<void(ActionEditDialog*)>(closeByWindow)}) {
    settings.setRewriteActions(SettingsManager::defaultActions());
    settle();
    page->addButton()->click();
    ASSERT_NE(editor(), nullptr);
    editor()->nameField()->setText("Not kept");
    closeEditor(editor());
    settle();
    EXPECT_EQ(settings.rewriteActions().size(), 7u);
    EXPECT_FALSE(page->isAddingNewAction());
    EXPECT_EQ(page->editor(), nullptr);

    page->row(1)->editButton()->click();
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->nameField()->text(), "Friendly");
    editor()->nameField()->setText("Warm");
    editor()->saveButton()->click();
    settle();
    EXPECT_EQ(names(settings.rewriteActions()),
              (std::vector<std::string>{"Copy", "Warm", "Professional", "Concise", "Summary",
                                        "List", "Rewrite into\u2026"}));
  }
}

TEST_F(ActionSettingsPageTest, EditorKeepsTheFieldsItHasNoControlFor) {
  Action special = named("Special", "lightbulb");
  special.inputType = ActionInputType::userInput;
  special.requiresContext = true;
  special.minSelectionLength = 5;
  special.generatesText = false;
  special.enabled = false;
  // otherMembers holds JSON members the editor shows nothing for, and saving without changes must
  // return the action unchanged, including that pointer.
  special.otherMembers = std::make_shared<const nlohmann::json>(
      nlohmann::json{{"shortcut", {{"keys", {"ctrl", "1"}}}}});
  settings.setRewriteActions({special});
  settle();
  page->row(0)->editButton()->click();
  ASSERT_NE(editor(), nullptr);
  editor()->saveButton()->click();
  settle();
  const Action& saved = settings.rewriteActions()[0];
  EXPECT_EQ(saved, special);
  EXPECT_EQ(saved.icon, "lightbulb");
  EXPECT_FALSE(saved.generatesText);
  EXPECT_FALSE(saved.enabled);
  EXPECT_EQ(saved.otherMembers, special.otherMembers) << "a newer version's members stay";

  // An empty name is stored as typed.
  page->row(0)->editButton()->click();
  editor()->nameField()->clear();
  editor()->saveButton()->click();
  settle();
  EXPECT_EQ(settings.rewriteActions()[0].name, "");
}

// The chosen icon shows in the editor at once, but Cancel leaves the stored icon of "Friendly" as
// it was.
TEST_F(ActionSettingsPageTest, PickedIconShowsAtOnceButCancelKeepsTheStoredOne) {
  page->row(1)->editButton()->click();
  ASSERT_NE(editor(), nullptr);
  editor()->iconButton()->click();
  settle();
  SymbolPickerDialog* picker = editor()->symbolPicker();
  ASSERT_NE(picker, nullptr);
  QListWidgetItem* globe = nullptr;
  for (int i = 0; i < picker->grid()->count(); ++i) {
    if (picker->grid()->item(i)->data(Qt::UserRole).toString() == "globe") {
      globe = picker->grid()->item(i);
    }
  }
  ASSERT_NE(globe, nullptr);
  // The signal is emitted directly, so the selection takes the same path as a mouse click without
  // needing item geometry.
  emit picker->grid()->itemClicked(globe);
  settle();
  EXPECT_EQ(editor()->editedIcon(), "globe");
  EXPECT_EQ(editor()->symbolPicker(), nullptr);
  editor()->cancelButton()->click();
  settle();
  EXPECT_EQ(settings.rewriteActions()[1].icon, "person.fill");
}

TEST_F(ActionSettingsPageTest, ReturnPicksTheCurrentSymbol) {
  page->row(1)->editButton()->click();
  ASSERT_NE(editor(), nullptr);
  editor()->iconButton()->click();
  settle();
  SymbolPickerDialog* picker = editor()->symbolPicker();
  ASSERT_NE(picker, nullptr);
  // The grid must hold focus for Return to reach it.
  test::focusField(picker, picker->grid());
  for (int i = 0; i < picker->grid()->count(); ++i) {
    if (picker->grid()->item(i)->data(Qt::UserRole).toString() == "globe") {
      picker->grid()->setCurrentRow(i);
    }
  }
  QTest::keyClick(picker->grid(), Qt::Key_Return);
  settle();
  EXPECT_EQ(editor()->editedIcon(), "globe");
  EXPECT_EQ(editor()->symbolPicker(), nullptr);
}

TEST_F(ActionSettingsPageTest, AnActionSavedAsPasteLosesItsEditButton) {
  page->row(1)->editButton()->click();
  // Renaming to "Paste" makes the row protected, because the rule reads only the name.
  editor()->nameField()->setText("Paste");
  editor()->saveButton()->click();
  settle();
  EXPECT_EQ(page->row(1)->editButton(), nullptr);
  page->list()->setCurrentRow(1);
  EXPECT_FALSE(page->removeButton()->isEnabled());
}

TEST_F(ActionSettingsPageTest, KeysOnTheCurrentRowEditAndSwitchIt) {
  test::focusField(page.get(), page->list());
  // Return and F2 on a protected row open nothing.
  page->list()->setCurrentRow(0);  // "Copy": no editor for it
  QTest::keyClick(page->list(), Qt::Key_Return);
  QTest::keyClick(page->list(), Qt::Key_F2);
  EXPECT_EQ(editor(), nullptr);

  QTest::keyClick(page->list(), Qt::Key_Down);
  ASSERT_EQ(page->list()->currentRow(), 1);
  const bool wasOn = settings.rewriteActions()[1].enabled;
  // Space toggles the stored enabled flag of the current row without moving the selection, and a
  // second press restores it.
  QTest::keyClick(page->list(), Qt::Key_Space);
  EXPECT_EQ(settings.rewriteActions()[1].enabled, !wasOn);
  EXPECT_EQ(page->list()->currentRow(), 1);
  QTest::keyClick(page->list(), Qt::Key_Space);
  EXPECT_EQ(settings.rewriteActions()[1].enabled, wasOn);

  // On an editable row, both Return and F2 open the editor on that row's action.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_F2}) {
    QTest::keyClick(page->list(), key);
    ASSERT_NE(editor(), nullptr) << key;
    EXPECT_EQ(editor()->nameField()->text().toStdString(), settings.rewriteActions()[1].name);
    editor()->cancelButton()->click();
    settle();
  }
}

// Through the accessibility tree, each row is a checkable list item named after its action and
// checked when the action is enabled. Its description starts with "On." or "Off." and mentions F2
// only when the row can be edited.
TEST_F(ActionSettingsPageTest, RowsAreCheckableListItemsNamedByTheirActions) {
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(page->list());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  const auto& actions = settings.rewriteActions();
  ASSERT_EQ(list->childCount(), int(actions.size()));
  for (int i = 0; i < list->childCount(); ++i) {
    QAccessibleInterface* row = list->child(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->text(QAccessible::Name).toStdString(), actions[std::size_t(i)].name);
    EXPECT_TRUE(row->state().checkable) << i;
    EXPECT_EQ(row->state().checked, actions[std::size_t(i)].enabled) << i;
    const QString description = row->text(QAccessible::Description);
    EXPECT_TRUE(description.startsWith(actions[std::size_t(i)].enabled ? "On." : "Off."))
        << description.toStdString();
    EXPECT_EQ(description.contains("F2"), ActionSettingsPage::isEditable(actions[std::size_t(i)]))
        << i;
  }
}

TEST_F(ActionSettingsPageTest, AltUpAndDownMoveTheCurrentRowAndSayWhereItWent) {
  const std::vector<std::string> before = names(settings.rewriteActions());
  page->list()->setFocus();
  page->list()->setCurrentRow(2);
  // Alt+Down on index 2 swaps it with index 3, and the selection follows. The description counts
  // from 1, so it reads "Moved to position 4 of 7."
  QTest::keyClick(page->list(), Qt::Key_Down, Qt::AltModifier);
  settle();
  std::vector<std::string> expected = before;
  std::swap(expected[2], expected[3]);
  EXPECT_EQ(names(settings.rewriteActions()), expected);
  EXPECT_EQ(page->list()->currentRow(), 3);
  const QString description = page->list()->item(3)->data(Qt::AccessibleDescriptionRole).toString();
  EXPECT_TRUE(
      description.startsWith(QStringLiteral("Moved to position 4 of %1.").arg(before.size())))
      << description.toStdString();

  // At either end there is nowhere to go: nothing changes.
  page->list()->setCurrentRow(0);
  // At index 0, Alt+Up has nowhere to go and leaves the order as it was.
  QTest::keyClick(page->list(), Qt::Key_Up, Qt::AltModifier);
  settle();
  EXPECT_EQ(names(settings.rewriteActions()), expected);
  page->list()->setCurrentRow(3);
  // Alt+Up from index 3 swaps the pair back, restoring the original order, and the selection
  // follows to index 2.
  QTest::keyClick(page->list(), Qt::Key_Up, Qt::AltModifier);
  settle();
  EXPECT_EQ(names(settings.rewriteActions()), before);
  EXPECT_EQ(page->list()->currentRow(), 2);
}

}  // namespace
}  // namespace penwhisk
