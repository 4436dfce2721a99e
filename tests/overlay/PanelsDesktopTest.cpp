// The panels on a real X desktop (Xvfb, openbox) beside a GTK application the user types in:
// the plain panel never takes the focus and stays above windows raised after it, the keyboard
// panel takes the focus when made key, and a screenshot shows how the panels look without a
// compositor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>

#include "DesktopSupport.h"
#include "FakeGenerationRun.h"
#include "overlay/panels/AnimatedPanel.h"
#include "overlay/panels/KeyboardEnabledPanel.h"
#include "overlay/views/ActionButtonView.h"
#include "overlay/views/ActionListWindowView.h"
#include "overlay/views/GenerationWindowView.h"
#include "overlay/views/InputView.h"
#include "platform/PlatformServices.h"
#include "platform/linux/QtScreens.h"
#include "settings/SettingsManager.h"

namespace penwhisk {
namespace {

using e2e::TargetApp;
using e2e::waitUntil;
using e2e::xdotool;

// Bottom-left origin of a panel whose top-left corner should be at Qt's (x, y).
Point originForTopLeft(int x, int y, const AnimatedPanel& panel) {
  const double flip = currentQtScreens().front().frame.height();
  return {static_cast<double>(x), flip - y - panel.frame().height()};
}

// The active window's frame as (x, y, width, height) on screen.
std::optional<QRect> activeWindowGeometry() {
  const std::optional<std::string> out =
      e2e::runProgram("xdotool", {"getactivewindow", "getwindowgeometry", "--shell"});
  if (!out) {
    return std::nullopt;
  }
  QRect rect;
  for (const QString& line : QString::fromStdString(*out).split('\n')) {
    const QString value = line.section('=', 1);
    if (line.startsWith("X=")) {
      rect.moveLeft(value.toInt());
    } else if (line.startsWith("Y=")) {
      rect.moveTop(value.toInt());
    } else if (line.startsWith("WIDTH=")) {
      rect.setWidth(value.toInt());
    } else if (line.startsWith("HEIGHT=")) {
      rect.setHeight(value.toInt());
    }
  }
  return rect;
}

void clickAt(const QPoint& global) {
  ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(global.x()),
                       QString::number(global.y()), "click", "1"}));
}

TEST(PanelsOnTheDesktop, APlainPanelNeverTakesTheFocusFromTheOtherApplication) {
  TargetApp app(TargetApp::Toolkit::gtk, TargetApp::Field::single, "Dear team", "Target");
  ASSERT_TRUE(app.waitActive());

  int clicks = 0;
  AnimatedPanel panel;
  panel.setHostingView(new ActionButtonView([&clicks] { ++clicks; }));
  panel.setContentSize({40, 40});
  panel.setFrameOriginWithinScreen(originForTopLeft(600, 500, panel));
  panel.orderFront();
  ASSERT_TRUE(waitUntil([&] { return panel.isVisible(); }));
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(e2e::activeWindowPid(), app.pid());
  EXPECT_EQ(e2e::focusWindowPid(), app.pid());

  // A click on the button runs its action and leaves the focus where it was.
  clickAt(QPoint(600 + 20, 500 + 20));
  ASSERT_TRUE(waitUntil([&] { return clicks == 1; }));
  EXPECT_EQ(e2e::activeWindowPid(), app.pid());
  EXPECT_EQ(e2e::focusWindowPid(), app.pid());
  // GTK selects the whole entry when it gets the focus: go to the end before typing.
  ASSERT_TRUE(xdotool({"key", "End"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "20", " all"}));
  EXPECT_TRUE(waitUntil([&] { return app.fieldText() == "Dear team all"; }))
      << app.fieldText().value_or("<none>");
}

TEST(PanelsOnTheDesktop, APlainPanelStaysAboveAWindowRaisedAfterIt) {
  TargetApp first(TargetApp::Toolkit::gtk, TargetApp::Field::single, "Dear team", "First");
  ASSERT_TRUE(first.waitActive());

  int clicks = 0;
  AnimatedPanel panel;
  panel.setHostingView(new ActionButtonView([&clicks] { ++clicks; }));
  panel.setContentSize({40, 40});
  panel.setFrameOriginWithinScreen(originForTopLeft(640, 540, panel));
  panel.orderFront();
  ASSERT_TRUE(waitUntil([&] { return panel.isVisible(); }));

  // Another application opens later, its window is moved under the panel and raised by the
  // window manager: the panel stays on top of it and takes the click there.
  TargetApp second(TargetApp::Toolkit::gtk, TargetApp::Field::multi, "Notes", "Second");
  ASSERT_TRUE(second.waitActive());
  ASSERT_TRUE(xdotool({"getactivewindow", "windowmove", "450", "350"}));
  ASSERT_TRUE(waitUntil([] {
    const std::optional<QRect> frame = activeWindowGeometry();
    return frame && frame->contains(QPoint(640 + 20, 540 + 20));
  }));
  ASSERT_TRUE(xdotool({"getactivewindow", "windowraise"}));
  waitUntil([] { return false; }, std::chrono::milliseconds(200));

  clickAt(QPoint(640 + 20, 540 + 20));
  ASSERT_TRUE(waitUntil([&] { return clicks == 1; }));
  EXPECT_EQ(e2e::activeWindowPid(), second.pid());
  EXPECT_EQ(e2e::focusWindowPid(), second.pid());
}

TEST(PanelsOnTheDesktop, TheActionListFollowsThePointerAndTakesClicksWithoutTheFocus) {
  TargetApp app(TargetApp::Toolkit::gtk, TargetApp::Field::single, "Dear team", "Target");
  ASSERT_TRUE(app.waitActive());

  std::vector<std::string> picked;
  auto* view = new ActionListWindowView(
      SettingsManager::defaultActions(), CursorInfo{},
      [&picked](const Action& action, const CursorInfo&) { picked.push_back(action.name); });
  AnimatedPanel panel;
  panel.setHostingView(view);
  panel.setContentSize(panel.fittingSize());
  panel.setFrameOriginWithinScreen(originForTopLeft(700, 200, panel));
  panel.orderFront();
  ASSERT_TRUE(waitUntil([&] { return panel.isVisible(); }));

  const QWidget* row = view->row(3);
  const QPoint centre = row->mapToGlobal(row->rect().center());
  ASSERT_TRUE(
      xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())}));
  ASSERT_TRUE(waitUntil([&] { return view->hoveredIndex() == 3u; }));
  EXPECT_EQ(view->hoveredAction()->name, "Concise");

  // The pointer is already there (a synced move to where it is would wait for ever).
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return !picked.empty(); }));
  EXPECT_EQ(picked, (std::vector<std::string>{"Concise"}));
  EXPECT_EQ(e2e::activeWindowPid(), app.pid());

  // Out of the list: no row stays lit.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "20", "20"}));
  EXPECT_TRUE(waitUntil([&] { return !view->hoveredIndex().has_value(); }));
}

TEST(PanelsOnTheDesktop, AKeyboardPanelTakesTheTypingWhenMadeKey) {
  TargetApp app(TargetApp::Toolkit::gtk, TargetApp::Field::single, "Hello", "Target");
  ASSERT_TRUE(app.waitActive());

  std::vector<std::string> submitted;
  KeyboardEnabledPanel panel;
  panel.setHostingView(
      new InputView([&submitted](const std::string& text) { submitted.push_back(text); }));
  panel.setContentSize(panel.fittingSize());
  panel.setFrameOriginWithinScreen(originForTopLeft(300, 300, panel));
  panel.makeKeyAndOrderFront();
  ASSERT_TRUE(waitUntil([&] { return panel.isActiveWindow(); }));
  ASSERT_TRUE(xdotool({"type", "--delay", "20", "a thank-you note"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(waitUntil([&] { return !submitted.empty(); }));
  EXPECT_EQ(submitted.front(), "a thank-you note");
  EXPECT_EQ(app.fieldText(), "Hello");
}

TEST(PanelsOnTheDesktop, Screenshot) {
  TargetApp app(TargetApp::Toolkit::gtk, TargetApp::Field::single, "Thanks for the update",
                "Target");
  ASSERT_TRUE(app.waitActive());
  // Openbox here has no compositor: the screens say so and the panels cut themselves to their
  // cards when shown.
  QtScreens screens;
  EXPECT_FALSE(screens.hasCompositingManager());
  platformServices().screens = &screens;

  AnimatedPanel list;
  list.setHostingView(
      new ActionListWindowView(SettingsManager::defaultActions(), CursorInfo{}, nullptr));
  list.setContentSize(list.fittingSize());
  list.setFrameOriginWithinScreen(originForTopLeft(80, 200, list));
  list.orderFront();

  test::FakeGenerationRun run;
  KeyboardEnabledPanel window;
  window.setHostingView(new GenerationWindowView(&run, true, {}));
  window.setContentSize({400, 80});
  window.setFrameOriginWithinScreen(originForTopLeft(320, 200, window));
  window.makeKeyAndOrderFront();
  run.set(GenerationRunStatus::generating,
          "Thanks for the update! I'll review the draft tonight and send my notes");
  waitUntil([] { return false; }, std::chrono::milliseconds(800));

  const QString folder = QStringLiteral(PENWHISK_OVERLAY_ARTIFACTS);
  QDir().mkpath(folder);
  const QString file = folder + QStringLiteral("/desktop_panels.png");
  QFile::remove(file);
  EXPECT_TRUE(e2e::runProgram("import", {"-window", "root", file}).has_value());
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_TRUE(AnimatedPanel::shapeToContent());
  EXPECT_FALSE(list.mask().isEmpty());
  platformServices().screens = nullptr;
}

}  // namespace
}  // namespace penwhisk

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
