/*
 * Tests the settings window, its General page, the launch-at-login entry and the shortcut recorder
 * against the in-memory ports that UiFixture builds. Each fixture mixes gtest's Test with
 * UiFixture, so tests change the settings, defaults, grabber and scheduler fakes directly and then
 * look at the widgets. Every UI step is followed by settle() so that queued calls run before
 * anything is checked. Key input goes through QTest to the recorder's QKeySequenceEdit one event
 * at a time, as a person's typing would.
 */
#include "ui/SettingsWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <utility>
#include <vector>

#include "UiTestSupport.h"
#include "ui/ActionSettingsPage.h"
#include "ui/AppBlacklistPage.h"
#include "ui/ComposePage.h"
#include "ui/GeneralPage.h"
#include "ui/LaunchAtLogin.h"
#include "ui/OnboardingView.h"
#include "ui/ProviderPage.h"
#include "ui/ShortcutRecorder.h"
#include "ui/ToggleSwitch.h"

namespace penwhisk {
namespace {

using test::settle;

// Adds nothing. gtest builds a new fixture for each test, so every test starts from fresh fakes
// and a fresh temporary autostart folder.
class SettingsWindowTest : public ::testing::Test, public test::UiFixture {};

/// The alert that says settings are not saved, shown over `window`; nothing when there is none.
QMessageBox* unsavedAlert(QWidget& window) {
  // Settling first lets an alert posted by a queued call appear before the search.
  settle();
  for (auto* box : window.findChildren<QMessageBox*>(QStringLiteral("unsavedSettingsAlert"))) {
    // Only a visible box counts, so an alert that was closed but still exists as a child is not
    // returned.
    if (box->isVisible()) {
      return box;
    }
  }
  return nullptr;
}

TEST_F(SettingsWindowTest, SettingsThatAreNotSavedAreToldOnceInTheWindowInUse) {
  SettingsWindow settingsWindow(environment);
  settingsWindow.show();
  // With defaults.notSaved unset the write goes through, and a change raises no alert.
  settings.setSelectedProviderType(LLMProviderPreference::claude);
  EXPECT_EQ(unsavedAlert(settingsWindow), nullptr) << "saved changes say nothing";

  // The folder of the settings became read-only while the window is open.
  defaults.notSaved = "/home/ann/.config/penwhisk/settings.json cannot be written (Read-only)";
  // Once the fake defaults report a failure, the next change must raise the alert, and its
  // informative text must carry the failure message.
  settings.setSelectedProviderType(LLMProviderPreference::gemini);
  QMessageBox* alert = unsavedAlert(settingsWindow);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), "Settings Not Saved");
  EXPECT_TRUE(alert->informativeText().contains(QString::fromStdString(*defaults.notSaved)))
      << alert->informativeText().toStdString();
  alert->close();

  // Further changes, and the next window opened, say it no more.
  settings.setSelectedProviderType(LLMProviderPreference::openAI);
  EXPECT_EQ(unsavedAlert(settingsWindow), nullptr);
  OnboardingView firstRun(environment, [] {});
  firstRun.show();
  EXPECT_EQ(unsavedAlert(firstRun), nullptr);
}

TEST_F(SettingsWindowTest, SettingsNotSavedBeforeAnyWindowOpenedAreToldInTheFirstOneOpened) {
  defaults.notSaved =
      "the settings file /home/ann/.config/penwhisk/settings.json cannot be read "
      "(it is a named pipe)";
  settings.setIsQuickModeEnabled(true);
  OnboardingView firstRun(environment, [] {});
  // Before show() the alert is held back, and it appears only once the first window is up.
  EXPECT_EQ(unsavedAlert(firstRun), nullptr) << "not before the window is up";
  firstRun.show();
  QMessageBox* alert = unsavedAlert(firstRun);
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->informativeText().contains("it is a named pipe"));
}

TEST_F(SettingsWindowTest, OpensOnGeneralAndBuildsEachPageAnew) {
  SettingsWindow window(environment);
  window.show();
  EXPECT_EQ(window.windowTitle(), "Settings");
  // The same 700x500 size that the Settings cases in the screen-fit test start from.
  EXPECT_EQ(window.size(), QSize(700, 500));
  EXPECT_NE(qobject_cast<GeneralPage*>(window.currentPage()), nullptr);

  QStringList rows;
  for (int i = 0; i < window.sidebar()->count(); ++i) {
    rows << window.sidebar()->item(i)->text();
  }
  // The section headers ("AI", "Text Actions") are drawn above their first page, not rows.
  EXPECT_EQ(rows,
            QStringList({"General", "LLM Provider", "Compose", "Rewrite", "Disable for apps"}));

  // Moving the sidebar row and calling select() must reach the same selection and page.
  window.sidebar()->setCurrentRow(1);
  EXPECT_EQ(window.selected(), 1);
  EXPECT_NE(qobject_cast<ProviderPage*>(window.currentPage()), nullptr);
  window.select(2);
  EXPECT_NE(qobject_cast<ComposePage*>(window.currentPage()), nullptr);
  window.select(3);
  EXPECT_NE(qobject_cast<ActionSettingsPage*>(window.currentPage()), nullptr);
  window.select(4);
  QWidget* blacklist = window.currentPage();
  EXPECT_NE(qobject_cast<AppBlacklistPage*>(blacklist), nullptr);
  // Selecting the current row again still builds a new page, so the pointers must differ.
  window.select(4);
  EXPECT_NE(window.currentPage(), blacklist);
  // An index past the last row falls back to General.
  window.select(9);
  EXPECT_NE(qobject_cast<GeneralPage*>(window.currentPage()), nullptr);

  window.select(3);
  // Hiding and showing again resets the selection to row 0, whatever was selected before.
  window.hide();
  window.show();
  EXPECT_EQ(window.selected(), 0);
  EXPECT_NE(qobject_cast<GeneralPage*>(window.currentPage()), nullptr);
}

TEST_F(SettingsWindowTest, VersionTextJoinsVersionAndBuildWithFallbacks) {
  EXPECT_EQ(SettingsWindow::versionText("1.2", "7"), "1.2(7)");
  // A missing version becomes "Unknown" and a missing build becomes "?", and the two are joined as
  // version(build).
  EXPECT_EQ(SettingsWindow::versionText(std::nullopt, std::nullopt), "Unknown(?)");
  EXPECT_EQ(SettingsWindow::versionText("1.2", std::nullopt), "1.2(?)");
}

TEST_F(SettingsWindowTest, CollapsedSidebarComesBackAfterOneSecond) {
  SettingsWindow window(environment);
  window.show();
  window.setColumnVisibility(SettingsWindow::ColumnVisibility::detailOnly);
  EXPECT_TRUE(window.sidebarColumn()->isHidden());
  QElapsedTimer clock;
  clock.start();
  // Polls for up to 3000 ms so that a sidebar that never returns fails the test instead of hanging
  // it. The 900 ms lower bound leaves slack for timer granularity.
  ASSERT_TRUE(test::processUntil([&] { return !window.sidebarColumn()->isHidden(); }, 3000));
  EXPECT_GE(clock.elapsed(), 900);
  EXPECT_EQ(window.columnVisibility(), SettingsWindow::ColumnVisibility::all);
}

TEST_F(SettingsWindowTest, ResetAsksFirstAndCancelChangesNothing) {
  settings.setIsQuickModeEnabled(true);
  // An empty action list makes the reset visible as a return to the default count.
  settings.setRewriteActions({});
  SettingsWindow window(environment);
  window.show();
  auto* general = qobject_cast<GeneralPage*>(window.currentPage());
  ASSERT_NE(general, nullptr);
  EXPECT_TRUE(general->quickModeSwitch()->isChecked());

  general->resetButton()->click();
  ASSERT_NE(window.resetAlert(), nullptr);
  EXPECT_EQ(window.resetAlert()->text(), "Reset Settings");
  EXPECT_EQ(window.resetAlert()->informativeText(),
            "Are you sure you want to reset all settings to default?");
  // Cancel must leave both the switch value and the empty action list untouched.
  window.resetAlert()->button(QMessageBox::Cancel)->click();
  settle();
  EXPECT_TRUE(settings.isQuickModeEnabled());
  EXPECT_TRUE(settings.rewriteActions().empty());

  general->resetButton()->click();
  // The confirming button is found by its label "Reset".
  QAbstractButton* reset = test::findByText<QPushButton>(window.resetAlert(), "Reset");
  ASSERT_NE(reset, nullptr);
  reset->click();
  settle();
  EXPECT_FALSE(settings.isQuickModeEnabled());
  EXPECT_EQ(settings.rewriteActions().size(), SettingsManager::defaultActions().size());
  // The page shows the reset values at once.
  EXPECT_FALSE(general->quickModeSwitch()->isChecked());
}

class GeneralPageTest : public ::testing::Test, public test::UiFixture {};

TEST_F(GeneralPageTest, LockedSwitchesShowTheStoreAndCannotChangeIt) {
  settings.setIsQuickModeEnabled(true);
  settings.setIsGenerationPreviewEnabled(false);
  // The stored values are set before the page is built, so the switches show them. The page must
  // not let a click change the store.
  GeneralPage page(environment, {});
  EXPECT_TRUE(page.quickModeSwitch()->isChecked());
  EXPECT_FALSE(page.previewSwitch()->isChecked());
  EXPECT_FALSE(page.quickModeSwitch()->isEnabled());
  EXPECT_FALSE(page.previewSwitch()->isEnabled());
  page.quickModeSwitch()->click();
  EXPECT_TRUE(settings.isQuickModeEnabled());
}

TEST_F(GeneralPageTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
  GeneralPage page(environment, {});
  // The entry lives in the fixture's temporary autostart folder, not the user's.
  LaunchAtLogin login(environment.autostartDir);
  EXPECT_FALSE(page.launchAtLoginSwitch()->isChecked());

  page.launchAtLoginSwitch()->click();
  EXPECT_TRUE(page.launchAtLoginSwitch()->isChecked());
  QFile entry(login.entryPath());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  // The Exec line must hold the running binary's path in double quotes.
  EXPECT_TRUE(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath() + "\"\n"));
  EXPECT_TRUE(login.isEnabled());

  // A new page reads the registration, not a setting of its own.
  GeneralPage again(environment, {});
  EXPECT_TRUE(again.launchAtLoginSwitch()->isChecked());
  again.launchAtLoginSwitch()->click();
  // Turning the switch off must delete the entry file, not just empty it.
  EXPECT_FALSE(QFile::exists(login.entryPath()));
  EXPECT_FALSE(login.isEnabled());
}

TEST_F(GeneralPageTest, ExecOfTheEntryQuotesReservedCharacters) {
  // Inside the quoted Exec value, "$" and the double quote each get a backslash: /opt/my
  // $app/pen"whisk becomes Exec="/opt/my \$app/pen\"whisk".
  EXPECT_TRUE(LaunchAtLogin::entryText("/opt/my $app/pen\"whisk")
                  .contains("\nExec=\"/opt/my \\$app/pen\\\"whisk\"\n"));
}

TEST_F(GeneralPageTest, PermissionSectionFollowsTheFlagLive) {
  GeneralPage page(environment, {});
  page.show();
  auto* request = test::findByText<QPushButton>(&page, "Request Permission");
  ASSERT_NE(request, nullptr);
  EXPECT_NE(test::findByText<QLabel>(
                &page, "Penwhisk needs accessibility permissions to function properly"),
            nullptr);
  EXPECT_NE(test::findByText<QLabel>(&page,
                                     "Applications that are already running may need a restart "
                                     "after accessibility is turned on."),
            nullptr);
  request->click();
  // The prompt goes through the fake scheduler, so it counts only after runPending().
  scheduler.runPending();
  EXPECT_EQ(accessibility.promptCount, 1);

  // Granting must swap the request button for the granted label on the same page, without building
  // a new page.
  grantPermission(true);
  EXPECT_EQ(test::findByText<QPushButton>(&page, "Request Permission"), nullptr);
  EXPECT_NE(test::findByText<QLabel>(&page, "Permission Granted"), nullptr);
}

/// The General page with its recorder focused, as after a click into it.
class ShortcutRecorderTest : public ::testing::Test, public test::UiFixture {
 protected:
  void SetUp() override {
    page.show();
    // The window must be active for the field to take keyboard focus, and focus() depends on that.
    QApplication::setActiveWindow(&page);
    recorder = page.shortcutRecorder();
    ASSERT_NE(recorder, nullptr);
    focus();
  }
  /// A click into the field, which starts a recording.
  void focus() {
    // Clicks the line edit inside QKeySequenceEdit, because that is where a click starts a
    // recording.
    QTest::mouseClick(recorder->editor()->findChild<QLineEdit*>(), Qt::LeftButton);
    settle();
  }
  /// Presses `key` with `modifiers` held, the event loop running after each event.
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyPress(recorder->editor(), key, modifiers);
    settle();
  }
  void release(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyRelease(recorder->editor(), key, modifiers);
    settle();
  }
  /// Ctrl down, then `key` with Ctrl, then both up: a person recording Ctrl+key.
  void recordCtrl(Qt::Key key) {
    focus();
    press(Qt::Key_Control, Qt::ControlModifier);
    press(key, Qt::ControlModifier);
    release(key, Qt::ControlModifier);
    release(Qt::Key_Control);
  }
  std::optional<std::string> stored() {
    // Reads the key that the shortcut named "invokeCursorMenu" in UiFixture writes to the fake
    // defaults; nullopt means no shortcut is stored.
    return defaults.string("KeyboardShortcuts_invokeCursorMenu");
  }

  // Bases are built before members, so environment exists when this page is constructed; SetUp
  // then shows it.
  GeneralPage page{environment, {}};
  ShortcutRecorder* recorder = nullptr;
};

TEST_F(ShortcutRecorderTest, ReRecordingKeepsTheOldCombinationUntilTheNewOneIsComplete) {
  recordCtrl(Qt::Key_K);
  EXPECT_EQ(stored(), "Ctrl+K");
  EXPECT_EQ(grabber.grabbed, "Ctrl+K");
  EXPECT_EQ(recorder->editor()->keySequence(), QKeySequence(QStringLiteral("Ctrl+K")));
  EXPECT_FALSE(recorder->editor()->isRecording()) << "the first complete key ends the recording";
  EXPECT_TRUE(recorder->editor()->hasFocus()) << "the focus stays on the field";

  // The first key of a new recording clears Qt's editor; the stored shortcut stays in force.
  focus();
  press(Qt::Key_Control, Qt::ControlModifier);
  // Modifiers alone must not replace the stored shortcut or the grabbed keys.
  press(Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(stored(), "Ctrl+K");
  EXPECT_EQ(grabber.grabbed, "Ctrl+K");
  press(Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(stored(), "Ctrl+Alt+J");
  EXPECT_EQ(grabber.grabbed, "Ctrl+Alt+J");
  EXPECT_TRUE(recorder->statusLabel()->isHidden());

  // Modifiers alone, then the focus leaves: nothing new was recorded.
  focus();
  press(Qt::Key_Control, Qt::ControlModifier);
  // Losing focus with only Ctrl pressed must restore the editor's display to the stored
  // Ctrl+Alt+J.
  recorder->editor()->clearFocus();
  settle();
  EXPECT_EQ(stored(), "Ctrl+Alt+J");
  EXPECT_EQ(recorder->editor()->keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+J")));
}

TEST_F(ShortcutRecorderTest, RefusedCombinationsSayWhyAndKeepTheOldOne) {
  // The fake grabber reports Alt+Space as taken by another program, which produces the alreadyHeld
  // message.
  grabber.heldElsewhere.insert("Alt+Space");
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString message;
  };
  const QString noModifier = ShortcutRecorder::messageFor(KeyGrabber::Result::noModifier);
  // Plain A, Shift+A and F5 all count as lacking a modifier, so Shift alone is not enough and
  // function keys need a modifier too. Escape cancels without a message.
  const std::vector<Case> cases{
      {Qt::Key_A, Qt::NoModifier, noModifier},
      {Qt::Key_A, Qt::ShiftModifier, noModifier},
      {Qt::Key_F5, Qt::NoModifier, noModifier},
      {Qt::Key_Space, Qt::AltModifier,
       ShortcutRecorder::messageFor(KeyGrabber::Result::alreadyHeld)},
      {Qt::Key_Escape, Qt::NoModifier, QString()},  // cancels
  };
  for (const Case& c : cases) {
    // Each case starts from a freshly recorded Ctrl+K, so one case's result cannot leak into the
    // next.
    recordCtrl(Qt::Key_K);
    focus();
    press(c.key, c.modifiers);
    SCOPED_TRACE(QKeySequence(QKeyCombination(c.modifiers, c.key)).toString().toStdString());
    EXPECT_EQ(stored(), "Ctrl+K");
    EXPECT_EQ(grabber.grabbed, "Ctrl+K");
    EXPECT_EQ(recorder->editor()->keySequence(), QKeySequence(QStringLiteral("Ctrl+K")));
    EXPECT_EQ(recorder->statusLabel()->text(), c.message);
    EXPECT_EQ(recorder->statusLabel()->isHidden(), c.message.isEmpty());
    // After a refusal the recording goes on; Escape ends it, the focus staying on the field.
    EXPECT_EQ(recorder->editor()->isRecording(), !c.message.isEmpty());
    EXPECT_TRUE(recorder->editor()->hasFocus());
  }

  // The next combination after a refusal needs no new click.
  focus();
  // Plain B is refused, but the recording stays on, so Ctrl+B is taken without a new click.
  press(Qt::Key_B);
  press(Qt::Key_Control, Qt::ControlModifier);
  press(Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(stored(), "Ctrl+B");
  EXPECT_TRUE(recorder->statusLabel()->isHidden());
}

TEST_F(ShortcutRecorderTest, TheClearButtonBackspaceAndDeleteClearTheShortcut) {
  const std::vector<std::pair<const char*, std::function<void()>>> ways{
      {"the clear button", [this] { recorder->clearButton()->click(); }},
      {"Backspace while recording",
       [this] {
         focus();
         press(Qt::Key_Backspace);
       }},
      {"Delete while recording",
       [this] {
         focus();
         press(Qt::Key_Delete);
       }},
  };
  for (const auto& [what, clear] : ways) {
    SCOPED_TRACE(what);
    recordCtrl(Qt::Key_K);
    ASSERT_TRUE(recorder->clearButton()->isEnabled());
    clear();
    settle();
    // Clearing removes the stored key entirely, and the grabber holds an empty combination.
    EXPECT_FALSE(stored().has_value());
    EXPECT_EQ(grabber.grabbed, "");
    EXPECT_TRUE(recorder->editor()->keySequence().isEmpty());
    EXPECT_FALSE(recorder->editor()->isRecording());
    EXPECT_FALSE(recorder->clearButton()->isEnabled());
  }
}

TEST_F(ShortcutRecorderTest, OnlySpaceReturnOrAClickStartARecording) {
  recordCtrl(Qt::Key_K);
  // Passing through: none of these keys is taken as a shortcut.
  for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
           {Qt::Key_Down, Qt::NoModifier},
           {Qt::Key_A, Qt::NoModifier},
           {Qt::Key_PageDown, Qt::ControlModifier},
           {Qt::Key_Backspace, Qt::NoModifier},
           {Qt::Key_J, Qt::ControlModifier | Qt::AltModifier}}) {
    // With no recording running, every one of these must pass through, even a complete Ctrl+Alt+J.
    press(key, modifiers);
    EXPECT_EQ(stored(), "Ctrl+K") << QKeySequence(key | modifiers).toString().toStdString();
    EXPECT_FALSE(recorder->editor()->isRecording());
  }
  for (const Qt::Key start : {Qt::Key_Space, Qt::Key_Return}) {
    press(start);
    EXPECT_TRUE(recorder->editor()->isRecording());
    EXPECT_TRUE(recorder->editor()->keySequence().isEmpty()) << "the field asks for the keys";
    // Escape ends the recording and puts the stored Ctrl+K back on display.
    press(Qt::Key_Escape);
    EXPECT_FALSE(recorder->editor()->isRecording());
    EXPECT_EQ(recorder->editor()->keySequence(), QKeySequence(QStringLiteral("Ctrl+K")));
  }
  EXPECT_EQ(stored(), "Ctrl+K");
}

}  // namespace
}  // namespace penwhisk
