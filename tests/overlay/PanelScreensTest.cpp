/*
 * Checks the helpers that keep overlay panels on a screen, in coordinates whose y grows upward: an
 * origin is a panel's bottom-left corner, and its top-left point is (x, y + height).
 * clampOriginWithinScreen picks the screen that holds that top-left point. It falls back to the
 * first screen and returns nothing when there are no screens. sideOfAnchor and originAtAnchor hang
 * a panel above or below an anchor within a visible frame, AnimatedPanel applies the clamp through
 * a replaceable screen source, and currentQtScreens supplies the real screens.
 */
#include <gtest/gtest.h>

#include "QtAppSupport.h"
#include "overlay/panels/AnimatedPanel.h"
#include "overlay/panels/PanelScreens.h"

namespace penwhisk {
namespace {

// A 1440 x 900 screen whose top 25 points are taken by a bar and bottom 70 by a dock.
const ScreenInfo kLaptop{Rect(0, 0, 1440, 900), Rect(0, 70, 1440, 805)};
// A second screen to the right of the first.
const ScreenInfo kRight{Rect(1440, 0, 1920, 1080), Rect(1440, 0, 1920, 1080)};

// One clamp case: the label printed on failure, the proposed origin, the panel size, the screens
// in lookup order and the origin expected back.
struct ClampCase {
  const char* what;
  Point proposed;
  Size size;
  std::vector<ScreenInfo> screens;
  Point expected;
};

// kLaptop's visible y runs from 70 to 875, so a 40-point panel ends with y between 70 and 835, and
// an x past maxX becomes maxX - width (1440 - 40 = 1400). For a panel larger than the frame the
// two axes settle opposite ways: x ends at minX (1440 - 2000 is raised to 0), while y ends at maxY
// - height (875 - 1000 = -125).
TEST(ClampOriginWithinScreen, KeepsPanelsInsideTheVisibleFrame) {
  const std::vector<ClampCase> cases{
      {"inside stays", {500, 300}, {40, 40}, {kLaptop}, {500, 300}},
      {"right edge pulled back to maxX", {1420, 300}, {40, 40}, {kLaptop}, {1400, 300}},
      {"left of minX pushed to minX", {-30, 300}, {40, 40}, {kLaptop}, {0, 300}},
      {"above the top pulled down until wholly inside",
       {500, 880},
       {40, 40},
       {kLaptop},
       {500, 835}},
      {"top edge above maxY by a little", {500, 850}, {40, 40}, {kLaptop}, {500, 835}},
      {"below the dock pushed up to minY", {500, 20}, {40, 40}, {kLaptop}, {500, 70}},
      {"second screen clamps to its own frame",
       {3300, 500},
       {200, 40},
       {kLaptop, kRight},
       {3160, 500}},
      {"top-left on no screen falls back to the first",
       {5000, 5000},
       {40, 40},
       {kLaptop, kRight},
       {1400, 835}},
      {"wider than the screen sticks to minX", {100, 300}, {2000, 40}, {kLaptop}, {0, 300}},
      {"taller than the screen keeps its top at maxY",
       {100, 300},
       {40, 1000},
       {kLaptop},
       {100, -125}},
  };
  for (const ClampCase& c : cases) {
    const std::optional<Point> clamped = clampOriginWithinScreen(c.proposed, c.size, c.screens);
    // ASSERT rather than EXPECT, because dereferencing an empty optional on the next line would be
    // undefined.
    ASSERT_TRUE(clamped.has_value()) << c.what;
    EXPECT_EQ(*clamped, c.expected) << c.what;
  }
}

// The top-left point (1500, 990) lies inside tall, whose visible frame reaches y 2000, so the
// origin comes back unchanged rather than being pulled below kLaptop's visible top of 875.
TEST(ClampOriginWithinScreen, TheScreenIsChosenByTheTopLeftPoint) {
  // Origin on the first screen, but the panel's top-left point (y + h) is on the second screen
  // only, which is taller.
  const ScreenInfo tall{Rect(1440, 0, 800, 2000), Rect(1440, 0, 800, 2000)};
  const std::optional<Point> clamped =
      clampOriginWithinScreen({1500, 890}, {100, 100}, {kLaptop, tall});
  ASSERT_TRUE(clamped.has_value());
  EXPECT_EQ(*clamped, (Point{1500, 890}));
}

// screen is a reference, which holds up only because every case names one of the file-level
// constants, and those outlive the vector.
struct AnchorCase {
  const char* what;
  Point anchor;
  Size size;
  const ScreenInfo& screen;
  AnchorSide side;
  Point origin;
};

// Below puts the origin at anchor y - height (500 - 300 = 200), and above puts it at the anchor's
// y. A 700-point panel at y 450 has 380 points below and 425 above, so above wins and its top is
// pulled down to 875, giving 175. An anchor at y 890 hangs below, then is pulled down to 875 - 300
// = 575.
TEST(PlaceAtAnchor, HangsOnTheSideWhereThePanelFitsAndStaysInside) {
  // kLaptop's visible frame: x 0 to 1440, y 70 to 875. Panels hang 4 points right of the anchor.
  const std::vector<AnchorCase> cases{
      {"room below", {500, 500}, {200, 300}, kLaptop, AnchorSide::below, {504, 200}},
      {"near the bottom: above", {500, 200}, {200, 300}, kLaptop, AnchorSide::above, {504, 200}},
      {"near the top: below", {500, 860}, {200, 300}, kLaptop, AnchorSide::below, {504, 560}},
      {"anchor in the bar above the visible frame",
       {500, 890},
       {200, 300},
       kLaptop,
       AnchorSide::below,
       {504, 575}},
      {"near the right edge: pulled left",
       {1400, 500},
       {200, 300},
       kLaptop,
       AnchorSide::below,
       {1240, 200}},
      {"left of the screen: pushed right",
       {-50, 500},
       {200, 300},
       kLaptop,
       AnchorSide::below,
       {0, 200}},
      {"fits on neither side: the roomier one, inside",
       {500, 450},
       {200, 700},
       kLaptop,
       AnchorSide::above,
       {504, 175}},
      {"second screen, near its bottom",
       {2000, 50},
       {200, 300},
       kRight,
       AnchorSide::above,
       {2004, 50}},
  };
  // Both screens are offered, so screenHolding must pick the case's own screen from the anchor
  // alone.
  const std::vector<ScreenInfo> both{kLaptop, kRight};
  for (const AnchorCase& c : cases) {
    // The screen is the one that holds the anchor.
    EXPECT_EQ(screenHolding(c.anchor, both)->frame, c.screen.frame) << c.what;
    const AnchorSide side = sideOfAnchor(c.anchor, c.size.height, c.screen.visibleFrame);
    EXPECT_EQ(side, c.side) << c.what;
    // 4 is the horizontal gap from the anchor, so x starts at anchor x + 4; near the right edge
    // 1404 is then pulled back to 1440 - 200 = 1240.
    const Point origin = originAtAnchor(c.anchor, 4, side, c.size, c.screen.visibleFrame);
    EXPECT_EQ(origin, c.origin) << c.what;
  }
}

// An empty screen list is the only way to get no value.
TEST(ClampOriginWithinScreen, NoScreenGivesNothing) {
  EXPECT_FALSE(clampOriginWithinScreen({1, 2}, {3, 4}, {}).has_value());
}

// The screen source stands in for the real screens, and the proposed origin is already inside
// kLaptop's visible frame, so the returned origin and the frame both equal it.
TEST(SetFrameOriginWithinScreen, MovesThePanelAndReturnsWhereItWent) {
  test::qtApp();
  AnimatedPanel panel;
  panel.setScreenSource([] { return std::vector<ScreenInfo>{kLaptop}; });
  panel.setContentSize({40, 40});
  // The action button at (500, 300): its top-left corner 4 points right of the anchor.
  const Point placed = panel.setFrameOriginWithinScreen({504, 300 - 40});
  EXPECT_EQ(placed, (Point{504, 260}));
  EXPECT_EQ(panel.frame(), Rect(504, 260, 40, 40));
}

// With no screens the proposed origin is handed back untouched while the frame stays where it was,
// so the return value alone does not show whether the panel moved.
TEST(SetFrameOriginWithinScreen, WithoutScreensThePanelStays) {
  test::qtApp();
  AnimatedPanel panel;
  panel.setScreenSource([] { return std::vector<ScreenInfo>{}; });
  panel.setFrame(Rect(10, 20, 40, 40));
  EXPECT_EQ(panel.setFrameOriginWithinScreen({900, 900}), (Point{900, 900}));
  EXPECT_EQ(panel.frame(), Rect(10, 20, 40, 40));
}

// Screens are flipped into the y-up space about the first screen, so that screen's frame starts at
// y 0 on any desktop; only a positive height is checked, because the size depends on the display.
TEST(CurrentQtScreens, AreFlippedAboutTheFirstScreen) {
  test::qtApp();
  const std::vector<ScreenInfo> screens = currentQtScreens();
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens.front().frame.y(), 0);
  EXPECT_GT(screens.front().frame.height(), 0);
}

}  // namespace
}  // namespace penwhisk
