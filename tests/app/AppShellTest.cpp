/*
 * Tests the application shell with the fixture's fake shortcut, key grabber and onboarding state.
 * A released shortcut logs a line and then calls the cursor-menu handler in a later event-loop
 * turn. Launch logs the probed renderer name, and the first-run window is made, reused, finished
 * or closed early. An update check's failure shows a wide alert, and the tray menu is built with
 * its items in order. FdCapture(2) collects what is written to stderr, so tests can count log
 * lines.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "../ui/UiTestSupport.h"
#include "FdCapture.h"
#include "app/AppDelegate.h"
#include "app/AppMenu.h"
#include "app/UpdateOutcome.h"
#include "platform/fake/FakeUpdater.h"
#include "settings/state/UpdateManager.h"
#include "ui/OnboardingView.h"

namespace penwhisk {
namespace {

using test::settle;

// The next search starts one past the last hit, so overlapping hits count: "aa" in "aaa" gives 2.
int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class AppDelegateTest : public ::testing::Test, public test::UiFixture {
 protected:
  // The GPU probe answers at once with `gpu`. The cursor-menu handler copies the stderr captured
  // so far, so a test can see which lines were logged before the call.
  std::unique_ptr<AppDelegate> makeDelegate(std::optional<std::string> gpu = std::nullopt) {
    auto delegate =
        std::make_unique<AppDelegate>(shortcut, onboarding, [this] { return environment; });
    delegate->setGpuProbe([gpu](auto done) { done(gpu); });
    delegate->setCursorMenuHandler(
        [this] { cursorMenuCalls.push_back(capture ? capture->text() : std::string()); });
    return delegate;
  }

  // Tests create this only after makeDelegate. The handler reads it when it is called, and reads
  // an empty string while it is null.
  std::unique_ptr<test::FdCapture> capture;
  std::vector<std::string> cursorMenuCalls;
};

TEST_F(AppDelegateTest, ShortcutReleaseLogsThenCallsTheCoordinatorInALaterTurn) {
  onboarding.setIsOnboardingComplete(true);
  auto delegate = makeDelegate();
  // Capture starts before launch so that launch's own log lines are caught.
  capture = std::make_unique<test::FdCapture>(2);
  delegate->applicationDidFinishLaunching();

  // A combination recorded after the registration reaches the same handler.
  ASSERT_EQ(shortcut.setCombination("Ctrl+Shift+K"), KeyGrabber::Result::ok);
  grabber.releaseKey();
  EXPECT_TRUE(cursorMenuCalls.empty());  // not inside the grabber's call
  settle();
  ASSERT_EQ(cursorMenuCalls.size(), 1u);
  // The copy taken inside the handler already holds the line, so the line is logged before the
  // call.
  EXPECT_EQ(countOf(cursorMenuCalls[0], "Invoking cursor menu from keyboard shortcut"), 1);

  grabber.releaseKey();
  grabber.releaseKey();
  settle();
  EXPECT_EQ(cursorMenuCalls.size(), 3u);
  EXPECT_EQ(countOf(capture->text(), "Invoking cursor menu from keyboard shortcut"), 3);
  // A probe that gives no name writes no architecture line at all.
  EXPECT_EQ(countOf(capture->text(), "Device architecture: "), 0);
  EXPECT_EQ(delegate->onboardingWindow(), nullptr);
}

TEST_F(AppDelegateTest, ArchitectureLineNamesTheRenderer) {
  onboarding.setIsOnboardingComplete(true);
  auto delegate = makeDelegate("llvmpipe (LLVM 15.0.6, 256 bits)");
  capture = std::make_unique<test::FdCapture>(2);
  delegate->applicationDidFinishLaunching();
  // The name is matched as a whole line, newline included, exactly once.
  EXPECT_EQ(countOf(capture->text(), "Device architecture: llvmpipe (LLVM 15.0.6, 256 bits)\n"), 1);
}

TEST_F(AppDelegateTest, FirstRunWindowWhileOnboardingIsIncomplete) {
  auto delegate = makeDelegate();
  delegate->applicationDidFinishLaunching();
  QWidget* window = delegate->onboardingWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Welcome");
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(window->size(), QSize(OnboardingView::kWidth, OnboardingView::kHeight));

  // A second call brings the same window forward.
  delegate->showOnboarding();
  EXPECT_EQ(delegate->onboardingWindow(), window);
  // Still one top-level widget, so showOnboarding raised the existing window rather than making a
  // second one.
  EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1);

  // Finish stores the flag, closes the window and drops it.
  onboarding.setCurrentStep(4);
  // Settle lets the view follow the step change before its finish button is used.
  settle();
  auto* view = window->findChild<OnboardingView*>();
  ASSERT_NE(view, nullptr);
  // QPointer becomes null when the widget is deleted. Deletion is deferred, so this is checked
  // only after settle.
  QPointer<QWidget> watched(window);
  view->finishButton()->click();
  EXPECT_TRUE(onboarding.isOnboardingComplete());
  EXPECT_EQ(delegate->onboardingWindow(), nullptr);
  settle();
  EXPECT_TRUE(watched.isNull());
}

TEST_F(AppDelegateTest, ClosingTheFirstRunBeforeFinishDropsItAndSaysSo) {
  auto delegate = makeDelegate();
  int closedEarly = 0;
  delegate->setOnboardingClosedHandler([&] { ++closedEarly; });
  delegate->applicationDidFinishLaunching();
  onboarding.setCurrentStep(3);
  settle();
  QPointer<QWidget> window(delegate->onboardingWindow());
  ASSERT_FALSE(window.isNull());
  // close() runs the early-close handler and drops the delegate's pointer at once. The widget
  // itself goes in a later turn.
  window->close();
  EXPECT_EQ(closedEarly, 1);
  EXPECT_EQ(delegate->onboardingWindow(), nullptr);
  settle();
  EXPECT_TRUE(window.isNull());
  EXPECT_FALSE(onboarding.isOnboardingComplete());
  // Shown again on demand, as at the next start.
  delegate->showOnboarding();
  EXPECT_NE(delegate->onboardingWindow(), nullptr);
}

TEST(UpdateOutcomeTest, AFailedCheckGivesItsReasonAsASentenceInAWideAlert) {
  test::qtApp();
  // The reason "no answer from the feed" is expected back as "No answer from the feed",
  // capitalized as a sentence.
  showUpdateOutcome({FeedUpdater::Outcome::Kind::failed, {}, "no answer from the feed"});
  settle();
  QMessageBox* box = nullptr;
  // Takes the visible message box among the top-level widgets; if there are several, the last one
  // wins.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible()) {
      box = candidate;
    }
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Could not check for updates");
  EXPECT_EQ(box->informativeText(), "No answer from the feed");
  // Wide enough for its title in the title bar and the reason on one line.
  EXPECT_GE(box->width(), 440);
  // Closed and settled so that the box does not linger into later tests.
  box->close();
  settle();
}

TEST_F(AppDelegateTest, CloseCallbackOutlivingTheDelegateDoesNothing) {
  auto delegate = makeDelegate();
  // The callback is copied out before the delegate is destroyed, and calling it afterwards must do
  // nothing.
  std::function<void()> callback = delegate->onboardingCloseCallback();
  delegate->showOnboarding();
  delegate.reset();
  callback();  // must not touch the gone delegate
  settle();
}

class AppMenuTest : public ::testing::Test {
 protected:
  AppMenuTest() { test::qtApp(); }
  FakeUpdater updater;
  UpdateManager updates{updater, "1.0.0"};
  int opened = 0;
};

TEST_F(AppMenuTest, ItemsInOrderAndTheUpdateLabelFollowsTheFeed) {
  AppMenu menu(updates, [this] { ++opened; });
  const QList<QAction*> actions = menu.menu()->actions();
  // Five entries in all: check, separator, settings, separator, quit.
  ASSERT_EQ(actions.size(), 5);
  EXPECT_EQ(actions[0]->text(), QString::fromUtf8("Check for Updates\u2026"));
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), QString::fromUtf8("Settings\u2026"));
  EXPECT_TRUE(actions[3]->isSeparator());
  EXPECT_EQ(actions[4]->text(), "Quit");

  actions[0]->trigger();
  EXPECT_EQ(updater.checkCount, 1);
  // Publishing a newer version renames the first item, and triggering it again runs a second
  // check.
  updater.publish({true, std::string("1.1.0")});
  EXPECT_EQ(actions[0]->text(), "Update to 1.1.0");
  actions[0]->trigger();
  EXPECT_EQ(updater.checkCount, 2);

  actions[2]->trigger();
  EXPECT_EQ(opened, 1);
}

TEST_F(AppMenuTest, NoTrayHostAtLaunchStillMakesTheTrayItemForALaterHost) {
  AppMenu menu(updates, {});
  // The offscreen platform has no tray.
  test::FdCapture capture(2);
  // With no tray host, showTrayIcon returns false and logs once. The icon is still made, visible,
  // and uses the same menu as its context menu.
  EXPECT_FALSE(menu.showTrayIcon());
  EXPECT_EQ(countOf(capture.text(), "No system tray"), 1);
  ASSERT_NE(menu.trayIcon(), nullptr);
  EXPECT_TRUE(menu.trayIcon()->isVisible());
  EXPECT_EQ(menu.trayIcon()->contextMenu(), menu.menu());
}

}  // namespace
}  // namespace penwhisk
