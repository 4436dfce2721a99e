#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <cmath>

#include "FakeGenerationRun.h"
#include "QtAppSupport.h"
#include "overlay/panels/AnimatedPanel.h"
#include "overlay/panels/ElasticEasing.h"
#include "overlay/panels/KeyboardEnabledPanel.h"
#include "overlay/views/ActionButtonView.h"
#include "overlay/views/GenerationWindowView.h"
#include "overlay/views/UserInputField.h"
#include "platform/PlatformServices.h"
#include "platform/fake/FakeScreens.h"

namespace penwhisk {
namespace {

// One large screen so that placement never interferes with the sizes under test.
std::vector<ScreenInfo> bigScreen() {
  return {ScreenInfo{Rect(0, 0, 4000, 3000), Rect(0, 0, 4000, 3000)}};
}

class AnimatedPanelTest : public ::testing::Test, protected test::WithQtApp {
 protected:
  void SetUp() override {
    panel.setClock([this] { return now; });
    panel.setScreenSource(&bigScreen);
    panel.setFrame(Rect(100, 200, 100, 50));
  }

  void stepAt(double seconds) {
    now = seconds;
    panel.updateFrame();
  }

  double now = 10.0;
  AnimatedPanel panel;
};

TEST(ElasticEasing, OvershootsEarlyAndSettlesOnOne) {
  EXPECT_EQ(elasticEaseOut(0.0), 0.0);
  EXPECT_DOUBLE_EQ(elasticEaseOut(0.1), 1.25);
  EXPECT_NEAR(elasticEaseOut(0.3), 0.875, 1e-12);
  EXPECT_NEAR(elasticEaseOut(0.5), 1.015625, 1e-12);
  EXPECT_EQ(elasticEaseOut(1.0), 1.0);
}

TEST_F(AnimatedPanelTest, EachStepMovesTheEasedFractionOfWhatIsLeft) {
  panel.startResizeAnimation({200, 150});
  EXPECT_TRUE(panel.hasDisplayLink());
  ASSERT_TRUE(panel.targetSize().has_value());
  EXPECT_EQ(*panel.animationStartTime(), 10.0);

  stepAt(10.03);  // t = 0.1, e = 1.25: a quarter of the distance beyond the target
  EXPECT_NEAR(panel.frame().width(), 225, 1e-9);
  EXPECT_NEAR(panel.frame().height(), 175, 1e-9);
  stepAt(10.09);  // t = 0.3, e = 0.875 of the distance now left (-25)
  EXPECT_NEAR(panel.frame().width(), 225 - 0.875 * 25, 1e-9);
  EXPECT_TRUE(panel.hasDisplayLink());

  stepAt(10.5);  // past the end: exactly the target, and the animation is over
  EXPECT_EQ(panel.frame().size, (Size{200, 150}));
  EXPECT_FALSE(panel.hasDisplayLink());
  EXPECT_FALSE(panel.targetSize().has_value());
  EXPECT_FALSE(panel.animationStartTime().has_value());
  // The bottom-left origin stays: the panel grew up and to the right.
  EXPECT_EQ(panel.frame().origin, (Point{100, 200}));
}

TEST_F(AnimatedPanelTest, ARetargetRestartsTheClockWithOneTimer) {
  panel.startResizeAnimation({200, 150});
  stepAt(10.05);
  now = 10.1;
  panel.startResizeAnimation({300, 80});
  EXPECT_EQ(*panel.animationStartTime(), 10.1);
  EXPECT_EQ(panel.findChildren<QTimer*>(QStringLiteral("displayLink")).size(), 1);
  stepAt(10.35);  // 0.25 s after the restart: still running
  EXPECT_TRUE(panel.hasDisplayLink());
  stepAt(10.4);
  EXPECT_EQ(panel.frame().size, (Size{300, 80}));
  EXPECT_FALSE(panel.hasDisplayLink());
}

TEST_F(AnimatedPanelTest, TheSameSizeRunsItsTimeWithoutChange) {
  panel.startResizeAnimation({100, 50});
  for (const double t : {10.03, 10.1, 10.2}) {
    stepAt(t);
    EXPECT_EQ(panel.frame().size, (Size{100, 50}));
    EXPECT_TRUE(panel.hasDisplayLink());
  }
  stepAt(10.3);
  EXPECT_FALSE(panel.hasDisplayLink());
}

TEST_F(AnimatedPanelTest, ALateFirstStepNeverShrinksBelowOnePoint) {
  // Shrinking 100 x 50 to 10 x 5: at t = 0.1 the overshoot would give -12.5 x -6.25.
  panel.startResizeAnimation({10, 5});
  stepAt(10.03);
  EXPECT_EQ(panel.frame().size, (Size{1, 1}));
  EXPECT_GE(panel.geometry().width(), 1);
  stepAt(10.2);
  stepAt(10.3);
  EXPECT_EQ(panel.frame().size, (Size{10, 5}));
}

TEST_F(AnimatedPanelTest, AStepWithoutTargetMovesNothing) {
  panel.updateFrame();
  EXPECT_EQ(panel.frame(), Rect(100, 200, 100, 50));
  EXPECT_FALSE(panel.hasDisplayLink());
}

TEST_F(AnimatedPanelTest, StepsKeepThePanelOnScreen) {
  panel.setScreenSource([] {
    return std::vector<ScreenInfo>{ScreenInfo{Rect(0, 0, 300, 800), Rect(0, 0, 300, 800)}};
  });
  panel.startResizeAnimation({250, 50});
  stepAt(10.3);
  // 100 + 250 would pass the right edge at 300: pulled left until the edge touches it.
  EXPECT_EQ(panel.frame(), Rect(50, 200, 250, 50));
}

TEST_F(AnimatedPanelTest, AnAnchoredPanelGrowsAwayFromItsAnchorAndStaysOnScreen) {
  // A long answer grows the generation window from 40 to 435 points on an 800-point screen.
  const Rect visible(0, 0, 1000, 800);
  panel.setScreenSource([visible] { return std::vector<ScreenInfo>{{visible, visible}}; });
  struct Case {
    const char* what;
    Point anchor;
    AnchorSide side;
    Point origin;
  };
  const Case cases[] = {
      {"anchor high up: the top stays at the anchor, it grows down",
       {500, 700},
       AnchorSide::below,
       {504, 265}},
      {"anchor low down: no room below, so it hangs above",
       {500, 200},
       AnchorSide::above,
       {504, 200}},
  };
  for (const Case& c : cases) {
    now = 10.0;
    panel.setFrame(Rect(0, 0, 400, 40));
    panel.placeAtAnchor(c.anchor, 4);
    panel.startResizeAnimation({400, 435});
    EXPECT_EQ(panel.anchorSide(), c.side) << c.what;
    // Every step, the elastic overshoot included, keeps the whole panel on the screen.
    for (double t = 10.0; panel.hasDisplayLink(); t += 1.0 / 60) {
      stepAt(t);
      const Rect f = panel.frame();
      EXPECT_TRUE(f.x() >= 0 && f.y() >= 0 && f.maxX() <= 1000 && f.maxY() <= 800)
          << c.what << ": " << describe(f) << " at " << t;
    }
    EXPECT_EQ(panel.frame(), Rect(c.origin.x, c.origin.y, 400, 435)) << c.what;
  }
}

TEST_F(AnimatedPanelTest, APanelIsNeverTallerThanItsScreen) {
  const Rect visible(0, 20, 1000, 300);
  panel.setScreenSource([visible] { return std::vector<ScreenInfo>{{visible, visible}}; });
  panel.placeAtAnchor({500, 250}, 4);
  panel.startResizeAnimation({400, 435});
  stepAt(10.5);
  EXPECT_EQ(panel.frame(), Rect(504, 20, 400, 300));
  auto* view = new QWidget;
  view->setFixedSize(400, 600);
  panel.setHostingView(view);
  EXPECT_EQ(panel.fittingSize(), (Size{400, 300}));
}

TEST_F(AnimatedPanelTest, OnASmallScreenTheAnswerScrollsInTheRoomThereIs) {
  test::FakeGenerationRun run;
  KeyboardEnabledPanel window;
  window.setClock([this] { return now; });
  const Rect visible(0, 0, 1000, 300);
  window.setScreenSource([visible] { return std::vector<ScreenInfo>{{visible, visible}}; });
  auto* view = new GenerationWindowView(&run, true, {});
  window.setHostingView(view);
  window.setContentSize({400, 80});
  window.placeAtAnchor({500, 290}, 4);
  window.makeKeyAndOrderFront();
  test::settle();

  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "A line of the answer that keeps growing.\n";
  }
  run.set(GenerationRunStatus::generating, text);
  ASSERT_TRUE(test::processUntil([&] { return window.targetSize().has_value(); }));
  now += 0.3;
  window.updateFrame();
  test::settle();
  EXPECT_EQ(window.frame(), Rect(504, 0, 400, 300));
  // The view has the panel's height: the scroll area gave way below its 360 points, the
  // instruction field above it keeps its place, and the newest line is in view.
  EXPECT_EQ(view->height(), 300);
  ASSERT_NE(view->resultView(), nullptr);
  const QScrollArea* scroll = view->resultView()->scrollArea();
  EXPECT_GE(scroll->height(), 36);
  EXPECT_LT(scroll->height(), 300);
  EXPECT_LE(scroll->mapTo(view, QPoint(0, scroll->height())).y(), 300);
  EXPECT_GE(view->inputField()->y(), 0);
  EXPECT_EQ(scroll->verticalScrollBar()->value(), scroll->verticalScrollBar()->maximum());
}

TEST_F(AnimatedPanelTest, TheTimerRunsAndStopsOnItsOwn) {
  panel.setClock(&monotonicSeconds);
  panel.startResizeAnimation({180, 90});
  EXPECT_GT(panel.frameIntervalMs(), 0);
  EXPECT_TRUE(test::processUntil([&] { return !panel.hasDisplayLink(); }, 3000));
  EXPECT_EQ(panel.frame().size, (Size{180, 90}));
}

TEST_F(AnimatedPanelTest, GeometryIsFlippedToTopLeftAboutTheFirstScreen) {
  panel.setScreenSource([] {
    return std::vector<ScreenInfo>{ScreenInfo{Rect(0, 0, 1000, 800), Rect(0, 0, 1000, 780)}};
  });
  panel.setFrame(Rect(100, 200, 50, 40));
  EXPECT_EQ(panel.geometry(), QRect(100, 800 - 200 - 40, 50, 40));
  // The frame this panel set stays the truth, whatever the window system reports.
  EXPECT_EQ(panel.frame(), Rect(100, 200, 50, 40));
}

TEST_F(AnimatedPanelTest, AHostedViewThatGrowsStartsTheAnimationTowardItsSize) {
  auto* view = new QWidget;
  view->setFixedSize(120, 60);
  panel.setHostingView(view);
  EXPECT_EQ(panel.fittingSize(), (Size{120, 60}));
  panel.setContentSize(panel.fittingSize());
  panel.show();
  test::settle();
  EXPECT_FALSE(panel.hasDisplayLink());

  view->setFixedSize(120, 140);
  ASSERT_TRUE(test::processUntil([&] { return panel.targetSize().has_value(); }));
  EXPECT_EQ(*panel.targetSize(), (Size{120, 140}));
  // The view keeps its own size, centred in the panel while it animates.
  EXPECT_EQ(view->size(), QSize(120, 140));
}

TEST_F(AnimatedPanelTest, TheGenerationWindowsPanelGrowsWithTheStreamedAnswer) {
  test::FakeGenerationRun run;
  KeyboardEnabledPanel window;
  window.setClock([this] { return now; });
  window.setScreenSource(&bigScreen);
  window.setHostingView(new GenerationWindowView(&run, false, {}));
  // Opened without an instruction field: 400 x 40 until the answer starts.
  window.setContentSize({400, 40});
  window.setFrameOriginWithinScreen({504, 300 - 40});
  window.makeKeyAndOrderFront();
  test::settle();
  EXPECT_FALSE(window.hasDisplayLink());

  run.set(GenerationRunStatus::generating, "The first words of the answer");
  ASSERT_TRUE(test::processUntil([&] { return window.targetSize().has_value(); }));
  const Size target = *window.targetSize();
  EXPECT_EQ(target.width, 400);
  EXPECT_GE(target.height, 2 * 18 + 36);  // padding, and a scroll area of at least 36 points
  now += 0.3;
  window.updateFrame();
  EXPECT_EQ(window.frame().size, target);
  EXPECT_EQ(window.frame().origin, (Point{504, 260}));
}

TEST_F(AnimatedPanelTest, WithoutACompositorThePanelIsCutToWhatItsViewPaints) {
  panel.setHostingView(new ActionButtonView(nullptr));
  panel.setContentSize({40, 40});
  panel.show();
  test::settle();
  EXPECT_TRUE(panel.mask().isEmpty());

  AnimatedPanel::setShapeToContent(true);
  panel.updateShape();
  // The 22-point button sits in the middle of the 40-point panel; around it nothing is left.
  EXPECT_TRUE(panel.mask().contains(QPoint(20, 20)));
  EXPECT_FALSE(panel.mask().contains(QPoint(3, 3)));
  EXPECT_FALSE(panel.mask().contains(QPoint(36, 20)));

  AnimatedPanel::setShapeToContent(false);
  panel.updateShape();
  EXPECT_TRUE(panel.mask().isEmpty());
  AnimatedPanel::setShapeToContent(std::nullopt);
}

TEST_F(AnimatedPanelTest, PanelsAskTheScreensForACompositorEachTimeTheyShow) {
  FakeScreens screens;
  platformServices().screens = &screens;
  panel.setHostingView(new ActionButtonView(nullptr));
  panel.setContentSize({40, 40});

  screens.compositing = false;
  panel.orderFront();
  test::settle();
  EXPECT_TRUE(AnimatedPanel::shapeToContent());
  EXPECT_TRUE(panel.mask().contains(QPoint(20, 20)));
  EXPECT_FALSE(panel.mask().contains(QPoint(3, 3)));

  // A compositing manager started since: the next show leaves the panel whole.
  panel.orderOut();
  screens.compositing = true;
  panel.orderFront();
  EXPECT_FALSE(AnimatedPanel::shapeToContent());
  EXPECT_TRUE(panel.mask().isEmpty());

  // A choice made in code wins over the screens.
  AnimatedPanel::setShapeToContent(true);
  panel.orderFront();
  EXPECT_TRUE(AnimatedPanel::shapeToContent());

  AnimatedPanel::setShapeToContent(std::nullopt);
  platformServices().screens = nullptr;
}

TEST(PanelKinds, OnlyTheKeyboardPanelTakesTheFocus) {
  test::qtApp();
  AnimatedPanel plain;
  KeyboardEnabledPanel keyboard;
  EXPECT_FALSE(plain.canBecomeKeyWindow());
  EXPECT_TRUE(keyboard.canBecomeKeyWindow());
  for (const AnimatedPanel* panel : {&plain, static_cast<AnimatedPanel*>(&keyboard)}) {
    const Qt::WindowFlags flags = panel->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  }
  EXPECT_TRUE(plain.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_FALSE(keyboard.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  // Only the panel that is never focused skips the window manager; the keyboard panel must be
  // managed to be given the focus.
  EXPECT_TRUE(plain.windowFlags().testFlag(Qt::BypassWindowManagerHint));
  EXPECT_FALSE(keyboard.windowFlags().testFlag(Qt::BypassWindowManagerHint));
}

TEST(PanelKinds, OrderFrontAndOutShowAndHide) {
  test::qtApp();
  AnimatedPanel panel;
  panel.orderFront();
  EXPECT_TRUE(panel.isVisible());
  panel.orderOut();
  EXPECT_FALSE(panel.isVisible());
  panel.makeKeyAndOrderFront();
  EXPECT_TRUE(panel.isVisible());
}

}  // namespace
}  // namespace penwhisk
