/*
 * Drives the cursor overlay controller with global events from the fake event monitor and checks
 * what it shows. Mouse-ups pass filters on the clicked window's owner, the blacklist, the
 * permission and the focused text element before the action button, action bar or list appears.
 * Other clicks, scrolls and non-slash keys hide the panels. Slash keys start a timed double-slash
 * check; when it succeeds, the controller taps two deletions and then opens the compose flow on
 * the snapshot taken before them. The fake scheduler's clock sets every delay, so the tests
 * advance it by exact amounts.
 */
#include <QAbstractButton>
#include <QTest>

#include "ControlFixture.h"
#include "overlay/control/EventHandler.h"
#include "overlay/views/ActionButtonView.h"
#include "overlay/views/GenerationWindowView.h"

namespace penwhisk {
namespace {

// A second running application, used to show that the frontmost application is not what decides.
constexpr std::int64_t kOtherPid = 77;
// A window number that fits in 32 bits, unlike the 1 << 32 case below.
constexpr std::int64_t kTargetWindow = 0x400007;

class ControllerTest : public test::ControlTest {
 protected:
  // The target is frontmost and the controller is built here, so its event monitor exists before
  // any test delivers an event.
  ControllerTest() {
    workspace.launch(kOtherPid, "org.example.other");
    workspace.frontmostPid = kTargetPid;
    ctl();
  }

  // The defaults pass every window check: a nonzero window owned by the running target process.
  static GlobalEvent click(std::uint32_t type, std::int64_t window = kTargetWindow,
                           std::optional<std::int64_t> owner = kTargetPid) {
    GlobalEvent event;
    event.type = type;
    event.location = {10, 10};  // not where the controller looks: it asks for the pointer
    event.windowNumber = window;
    event.windowOwnerProcessIdentifier = owner;
    return event;
  }
  static GlobalEvent key(std::uint16_t keyCode) {
    GlobalEvent event;
    event.type = GlobalEvent::keyDown;
    event.keyCode = keyCode;
    return event;
  }
  void clickButton() {
    auto* view = qobject_cast<ActionButtonView*>(wm().actionButtonWindow()->hostingView());
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view->button(), Qt::LeftButton);
  }
  void typeSlashes(int count) {
    for (int i = 0; i < count; ++i) {
      // Each slash is followed by 30 ms on the fake clock; three slashes advance it 90 ms.
      events.deliver(key(CursorOverlayController::kSlashKeyCode));
      scheduler.advance(std::chrono::milliseconds(30));
    }
  }
  // Two down-up pairs of key code 51: the deletions expected after a found double slash.
  std::vector<FakeKeySynthesizer::Event> twoBackspaceTaps() const {
    const FakeKeySynthesizer::Event down{51, true, 0}, up{51, false, 0};
    return {down, up, down, up};
  }
};

/// Lines written to standard error while it lives (the application log goes there).
class LogCapture {
 public:
  // Starts capturing at construction. `text()` ends the capture on its first call and caches the
  // result, so later calls and the destructor do not end it twice.
  LogCapture() { ::testing::internal::CaptureStderr(); }
  // Ends the capture even if the test never read it, so standard error is not left captured for
  // the next test.
  ~LogCapture() { text(); }
  const std::string& text() {
    if (!m_done) {
      m_text = ::testing::internal::GetCapturedStderr();
      m_done = true;
    }
    return m_text;
  }

 private:
  std::string m_text;
  bool m_done = false;
};

TEST_F(ControllerTest, InstallsOneMonitorForTheSixEventTypes) {
  // Building the controller in the fixture installed exactly one monitor; destroying the
  // controller removes it.
  EXPECT_EQ(events.monitorCount(), 1u);
  EXPECT_EQ(EventHandler::kEventMask, 0x240040Eu);
  controller.reset();
  EXPECT_EQ(events.monitorCount(), 0u);
}

TEST_F(ControllerTest, MouseUpAfterSelectionShowsTheButtonAtThePointer) {
  snapshot = textSnapshot("word");
  events.deliver(click(GlobalEvent::leftMouseUp));
  // The button goes at the pointer, {250, 450}, rather than at the caret.
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().actionButtonWindow()});
  EXPECT_EQ(wm().actionButtonPosition(), mouse);

  // Its tap takes a fresh snapshot and lists the rewrite actions at the caret.
  const int before = snapshotCount;
  clickButton();
  EXPECT_EQ(snapshotCount, before + 1);
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().actionListWindow()});
  // The list, unlike the button, sits at the caret: {304, 500}.
  EXPECT_EQ(topLeft(wm().actionListWindow()), (Point{304, 500}));

  // A tap that finds no caret any more says so instead of doing nothing.
  events.deliver(click(GlobalEvent::leftMouseUp));
  snapshot.reset();
  clickButton();
  EXPECT_TRUE(visiblePanels().empty());
  ASSERT_NE(wm().noticeWindow(), nullptr);
  EXPECT_TRUE(wm().noticeWindow()->isVisible());
}

TEST_F(ControllerTest, QuickModeShowsTheBarAtTheCaretAndNeedsACaretPoint) {
  settings->setIsQuickModeEnabled(true);
  snapshot = textSnapshot("word", Point{320, 480});
  events.deliver(click(GlobalEvent::leftMouseUp));
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().actionBarWindow()});
  // The bar takes the caret point, offset 4 points right: {324, 480} from {320, 480}.
  EXPECT_EQ(topLeft(wm().actionBarWindow()), (Point{324, 480}));

  wm().hideAllWindows();
  // Without a caret point the bar has nowhere to go, so nothing appears.
  snapshot = textSnapshot("word", std::nullopt);
  events.deliver(click(GlobalEvent::leftMouseUp));
  EXPECT_TRUE(visiblePanels().empty());
}

TEST_F(ControllerTest, MouseUpIsIgnoredUnlessEveryTestPasses) {
  struct Case {
    const char* what;
    std::function<void(ControllerTest&)> arrange;
    // Every case delivers a plain mouse-up unless it brings its own event.
    GlobalEvent event = click(GlobalEvent::leftMouseUp);
  };
  // Cases with an empty `arrange` break only the event itself: window 0, a number past 32 bits, no
  // owner, or an owner pid 999 that was never launched.
  const std::vector<Case> cases = {
      {"no window", {}, click(GlobalEvent::leftMouseUp, 0)},
      {"window number beyond 32 bits", {}, click(GlobalEvent::leftMouseUp, 1LL << 32)},
      {"no owner", {}, click(GlobalEvent::leftMouseUp, kTargetWindow, std::nullopt)},
      {"owner not running", {}, click(GlobalEvent::leftMouseUp, kTargetWindow, 999)},
      {"owner blacklisted",
       [](ControllerTest& t) { t.settings->setAppBlacklist({"org.example.editor"}); }},
      {"no permission",
       [](ControllerTest& t) { t.permission->setHasAccessibilityPermission(false); }},
      {"no snapshot", [](ControllerTest& t) { t.snapshot.reset(); }},
      {"not a text element", [](ControllerTest& t) { t.snapshot->elementRole = "AXButton"; }},
      {"no element", [](ControllerTest& t) { t.snapshot->focusedElement = nullptr; }},
      {"no frame", [](ControllerTest& t) { t.elementFrame.reset(); }},
      {"pointer outside the element",
       [](ControllerTest& t) {
         t.mouse = {50, 450};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the passing baseline before breaking exactly one condition, so each case tests one
    // rule alone.
    settings->setAppBlacklist({});
    permission->setHasAccessibilityPermission(true);
    snapshot = textSnapshot("word");
    elementFrame = Rect(100, 400, 600, 300);
    mouse = {250, 450};
    if (c.arrange) {
      c.arrange(*this);
    }
    events.deliver(c.event);
    EXPECT_TRUE(visiblePanels().empty());
  }
}

TEST_F(ControllerTest, TheClickedWindowsOwnerCountsNotTheFrontmostApplication) {
  snapshot = textSnapshot("word");
  settings->setAppBlacklist({"org.example.other"});
  workspace.frontmostPid = kOtherPid;  // blacklisted, but not the clicked window's owner
  events.deliver(click(GlobalEvent::leftMouseUp));
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().actionButtonWindow()});

  wm().hideAllWindows();
  settings->setAppBlacklist({"org.example.editor"});  // the clicked window's owner
  events.deliver(click(GlobalEvent::leftMouseUp));
  EXPECT_TRUE(visiblePanels().empty());
  EXPECT_EQ(snapshotCount, 1);  // nothing read for a blacklisted application
}

TEST_F(ControllerTest, ComposeButtonWithoutSelectionUsesItsOwnSnapshot) {
  snapshot = textSnapshot("");
  // A visible status panel shows whether the mouse-up hides anything.
  wm().showGeneratingStatus(textSnapshot(""));
  events.deliver(click(GlobalEvent::leftMouseUp));
  // Off: nothing shown and nothing hidden.
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generatingStatusWindow()});

  // With this on, an empty selection still gets the button.
  settings->setAlwaysShowOverlayWhenNoTextIsSelected(true);
  events.deliver(click(GlobalEvent::leftMouseUp));
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().actionButtonWindow()});
  const int before = snapshotCount;
  clickButton();
  // The button reuses the snapshot taken on the mouse-up.
  EXPECT_EQ(snapshotCount, before);
  ASSERT_NE(wm().generationWindow(), nullptr);
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generationWindow()});
}

TEST_F(ControllerTest, ClicksScrollsAndOtherKeysHideThePanelsButSlashesDoNot) {
  for (std::uint32_t type : {GlobalEvent::leftMouseDown, GlobalEvent::rightMouseDown,
                             GlobalEvent::scrollWheel, GlobalEvent::otherMouseDown}) {
    // Each event type starts from a visible button.
    wm().showActionButton({500, 300}, [] {});
    events.deliver(click(type));
    EXPECT_TRUE(visiblePanels().empty()) << "event type " << type;
  }
  wm().showActionButton({500, 300}, [] {});
  events.deliver(key(0));  // "a"
  EXPECT_TRUE(visiblePanels().empty());

  wm().showActionButton({500, 300}, [] {});
  events.deliver(key(CursorOverlayController::kSlashKeyCode));
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().actionButtonWindow()});
}

TEST_F(ControllerTest, DoubleSlashDeletesTheSlashesThenComposesAfterAPause) {
  snapshot = textSnapshot("");
  doubleSlash = true;
  LogCapture log;
  events.deliver(key(CursorOverlayController::kSlashKeyCode));
  // The check waits 100 ms after the slash: none at 99 ms, one at 100 ms.
  scheduler.advance(std::chrono::milliseconds(99));
  EXPECT_TRUE(doubleSlashChecks.empty());
  scheduler.advance(std::chrono::milliseconds(1));
  // Asked at position 2, the caret index that `textSnapshot` reports just after its two slashes.
  EXPECT_EQ(doubleSlashChecks, std::vector<std::int64_t>{2});
  EXPECT_EQ(keys.events, twoBackspaceTaps());
  EXPECT_EQ(wm().generationWindow(), nullptr);

  // The compose flow gets the snapshot taken before the slashes went.
  snapshot = textSnapshot("", Point{900, 100});
  // Compose opens 50 ms after the taps: not at 49 ms, but at 50.
  scheduler.advance(std::chrono::milliseconds(49));
  EXPECT_EQ(wm().generationWindow(), nullptr);
  scheduler.advance(std::chrono::milliseconds(1));
  ASSERT_NE(wm().generationWindow(), nullptr);
  // {304, 500} comes from the first snapshot's caret {300, 500}.
  EXPECT_EQ(topLeft(wm().generationWindow()), (Point{304, 500}));
  EXPECT_EQ(wm().generationWindow()->frame().size, (Size{400, 80}));
  EXPECT_NE(log.text().find("Detect slash key, checking for double slash at line beginning"),
            std::string::npos);
  EXPECT_NE(log.text().find("Detected double slash at line beginning, showing inputView or "
                            "GenerationWindowView"),
            std::string::npos);
}

TEST_F(ControllerTest, DoubleSlashWithoutPreviewOpensTheInputPanel) {
  settings->setIsGenerationPreviewEnabled(false);
  snapshot = textSnapshot("");
  doubleSlash = true;
  // Taps that cannot be made do not stop the flow.
  keys.failKeyDown = true;
  keys.failKeyUp = true;
  typeSlashes(1);
  scheduler.advance(std::chrono::milliseconds(200));
  // The failed taps are not recorded, yet the input panel still opens.
  EXPECT_TRUE(keys.events.empty());
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().inputWindow()});
}

TEST_F(ControllerTest, SlashRunsAreCheckedOnceAndOnlyWhereAllowed) {
  snapshot = textSnapshot("");
  LogCapture log;
  // Three slashes 30 ms apart lead to a single check.
  typeSlashes(3);
  scheduler.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(doubleSlashChecks.size(), 1u);
  EXPECT_TRUE(keys.events.empty());
  // The snapshot's text already holds the slashes, so one failed check ends it, with no retry and
  // no taps.
  EXPECT_NE(log.text().find("No double slash yet"), std::string::npos);

  struct Case {
    const char* what;
    std::function<void(ControllerTest&)> arrange;
  };
  // Each condition stops the check from being made at all, even though `doubleSlash` would say
  // yes.
  const std::vector<Case> cases = {
      {"frontmost blacklisted",
       [](ControllerTest& t) { t.settings->setAppBlacklist({"org.example.editor"}); }},
      {"no frontmost application", [](ControllerTest& t) { t.workspace.frontmostPid.reset(); }},
      {"setting off", [](ControllerTest& t) { t.settings->setShowGenerateOnDoubleSlashes(false); }},
      {"no permission",
       [](ControllerTest& t) { t.permission->setHasAccessibilityPermission(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings->setAppBlacklist({});
    settings->setShowGenerateOnDoubleSlashes(true);
    permission->setHasAccessibilityPermission(true);
    workspace.frontmostPid = kTargetPid;
    doubleSlash = true;
    doubleSlashChecks.clear();
    c.arrange(*this);
    typeSlashes(2);
    scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(doubleSlashChecks.empty());
    EXPECT_TRUE(keys.events.empty());
    EXPECT_EQ(wm().generationWindow(), nullptr);
  }
}

TEST_F(ControllerTest, SlashesNotInTheTextYetAreCheckedAgainAFewTimes) {
  // A browser shows a new line's slashes a moment after the keys.
  CursorInfo lagging = textSnapshot("");
  // The text before the caret, up to index 10, holds no slashes yet, unlike the `//` that a plain
  // `textSnapshot` carries.
  lagging.inputText = "Dear Ann,\n";
  lagging.textCursorPosition = 10;
  snapshot = lagging;
  typeSlashes(2);
  scheduler.advance(std::chrono::milliseconds(1000));
  // With the slashes absent, the failed first check is retried `kSlashRechecks` more times within
  // a second, and none of them leads to taps.
  EXPECT_EQ(doubleSlashChecks.size(), 1u + CursorOverlayController::kSlashRechecks);
  EXPECT_TRUE(keys.events.empty());

  // Shown on the second look: found then.
  doubleSlashChecks.clear();
  typeSlashes(2);
  scheduler.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(doubleSlashChecks.size(), 1u);
  // Between looks the slashes appear and the check succeeds, so the second look taps the two
  // deletions.
  snapshot = textSnapshot("");
  doubleSlash = true;
  scheduler.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(doubleSlashChecks.size(), 2u);
  EXPECT_EQ(keys.events, twoBackspaceTaps());
}

TEST_F(ControllerTest, MailReplyComposesAtTheSlashesText) {
  snapshot = textSnapshot("");
  // A reply window in the mail application takes the static-text path for the slash position.
  snapshot->appBundleIdentifier = "com.apple.mail";
  snapshot->windowName = "Re: lunch";
  // The line-beginning check still answers false; the point found here is what lets the flow go
  // on.
  mailSlashPoint = Point{640, 320};
  typeSlashes(1);
  scheduler.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(keys.events, twoBackspaceTaps());
  ASSERT_NE(wm().generationWindow(), nullptr);
  // The compose window sits 4 points right of the slashes' text: {644, 320}.
  EXPECT_EQ(topLeft(wm().generationWindow()), (Point{644, 320}));
}

TEST_F(ControllerTest, LosingThePermissionHidesEveryPanel) {
  wm().showActionButton({500, 300}, [] {});
  // Revoking permission is enough; no event needs to arrive.
  permission->setHasAccessibilityPermission(false);
  EXPECT_TRUE(visiblePanels().empty());
}

TEST_F(ControllerTest, NothingRunsAfterTheControllerIsGone) {
  snapshot = textSnapshot("");
  doubleSlash = true;
  typeSlashes(1);
  // By now the deletions are tapped, but compose is still 50 ms away.
  scheduler.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(keys.events, twoBackspaceTaps());
  controller.reset();
  // The pending compose step must do nothing once the controller is destroyed.
  scheduler.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(wm().generationWindow(), nullptr);
}

}  // namespace
}  // namespace penwhisk
