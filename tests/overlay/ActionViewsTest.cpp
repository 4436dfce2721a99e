/*
 * Tests for the overlay's action views: the bar of action buttons, the single action button, the
 * pop-up list of actions and the generating indicator. Each list view is built from actions, a
 * cursor snapshot and a callback. The fixture's recorder turns each callback into a Call, so a
 * test can check which action and which window came back. Hover is driven by sending enter and
 * leave events straight to a row, clicks go through buttons or QTest mouse events, and the
 * indicator's timing comes from an injected clock.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QEnterEvent>
#include <QTest>

#include "QtAppSupport.h"
#include "overlay/views/ActionBarView.h"
#include "overlay/views/ActionButtonView.h"
#include "overlay/views/ActionListWindowView.h"
#include "overlay/views/GeneratingStatusView.h"

namespace penwhisk {
namespace {

// Builds an action that generates text. The icon has a default, so rows differ only by name unless
// a test passes its own icon.
Action makeAction(const std::string& name, const std::string& icon = "doc.on.doc") {
  Action action;
  action.name = name;
  action.systemPrompt = "Rewrite {{text_selected}} as " + name;
  action.icon = icon;
  action.generatesText = true;
  return action;
}

// Only the window name varies between snapshots, and it is what the tests compare to tell one
// snapshot from another.
CursorInfo snapshot(const std::string& window) {
  CursorInfo info;
  info.windowName = window;
  info.selectedText = "hello";
  return info;
}

struct Call {
  std::string action;
  std::optional<std::string> window;
};

class ActionViewsTest : public ::testing::Test, protected test::WithQtApp {
 protected:
  // The returned callback captures this, so it must not outlive the fixture; every view here is a
  // local that is destroyed first.
  PerformAction recorder() {
    return [this](const Action& action, const CursorInfo& info) {
      calls.push_back({action.name, info.windowName});
    };
  }
  std::vector<Call> calls;
};

// The event is sent synchronously, so the hover state changes before the next statement, with no
// real pointer or event loop needed.
void enter(QWidget* widget) {
  QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QCoreApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(widget, &event);
}

// With three actions, buttons sit at indices 0 to 2 and index 3 gives null; a divider only
// separates neighbours, so n actions give n - 1.
TEST_F(ActionViewsTest, BarShowsEveryActionInOrderWithDividersBetween) {
  const std::vector<Action> actions{makeAction("Friendly"), makeAction("Concise"),
                                    makeAction("List")};
  ActionBarView bar(actions, recorder(), snapshot("Mail"));
  ASSERT_NE(bar.itemButton(2), nullptr);
  EXPECT_EQ(bar.itemButton(0)->text(), "Friendly");
  EXPECT_EQ(bar.itemButton(2)->text(), "List");
  EXPECT_EQ(bar.itemButton(3), nullptr);
  EXPECT_EQ(bar.dividerCount(), 2);

  ActionBarView single({makeAction("Only")}, recorder(), snapshot("Mail"));
  EXPECT_EQ(single.dividerCount(), 0);

  // Nothing but the paddings: 4 left and right, 6 above and below.
  ActionBarView empty({}, recorder(), snapshot("Mail"));
  EXPECT_EQ(empty.sizeHint(), QSize(8, 12));
}

TEST_F(ActionViewsTest, BarClickHandsBackTheActionAndItsOwnSnapshot) {
  ActionBarView bar({makeAction("Friendly"), makeAction("Concise")}, recorder(), snapshot("Notes"));
  bar.itemButton(1)->click();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, "Concise");
  EXPECT_EQ(calls[0].window, "Notes");
}

// Buttons belong to positions, not to action values: both copies are clickable, each click records
// once, and three positions still give two dividers.
TEST_F(ActionViewsTest, BarWithEqualActionsShowsEachOnceAndOnlyTheLastHasNoDivider) {
  const Action same = makeAction("Twin");
  ActionBarView bar({same, makeAction("Other"), same}, recorder(), snapshot("Mail"));
  EXPECT_EQ(bar.dividerCount(), 2);
  bar.itemButton(0)->click();
  bar.itemButton(2)->click();
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ActionViewsTest, ButtonCallsItsActionOncePerClick) {
  int clicks = 0;
  ActionButtonView button([&clicks] { ++clicks; });
  EXPECT_EQ(button.size(), QSize(22, 22));
  button.button()->click();
  button.button()->click();
  EXPECT_EQ(clicks, 2);
}

// With no rows, the height of 16 comes from padding alone.
TEST_F(ActionViewsTest, ListIsTwoHundredWideAndPaddedWhenEmpty) {
  ActionListWindowView list({}, snapshot("Mail"), recorder());
  EXPECT_EQ(list.width(), 200);
  EXPECT_EQ(list.height(), 16);
  EXPECT_FALSE(list.hoveredAction().has_value());
}

TEST_F(ActionViewsTest, ListHighlightsTheRowUnderThePointerOnly) {
  const Action twin = makeAction("Twin");
  ActionListWindowView list({makeAction("Friendly"), twin, twin}, snapshot("Mail"), recorder());
  list.show();
  EXPECT_FALSE(list.hoveredAction().has_value());

  enter(list.row(0));
  ASSERT_TRUE(list.hoveredAction().has_value());
  EXPECT_EQ(list.hoveredAction()->name, "Friendly");

  // Moving to the next row: the old one is left first, then the new one entered.
  leave(list.row(0));
  enter(list.row(1));
  // hoveredIndex is checked because hoveredAction could not tell the two equal actions apart.
  EXPECT_EQ(list.hoveredIndex(), 1u);  // of two equal actions, only the hovered row

  leave(list.row(1));
  EXPECT_FALSE(list.hoveredAction().has_value());
}

TEST_F(ActionViewsTest, ListSingleClickHandsBackTheRowAndItsOwnSnapshot) {
  ActionListWindowView list({makeAction("Friendly"), makeAction("Summary", "list.bullet")},
                            snapshot("Slack"), recorder());
  list.show();
  // Lets the shown window lay out its rows before a click is synthesized at (10, 10) inside row 1.
  test::settle();
  QTest::mouseClick(list.row(1), Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, "Summary");
  EXPECT_EQ(calls[0].window, "Slack");

  // A press that ends outside the row is no click.
  QTest::mousePress(list.row(0), Qt::LeftButton, {}, QPoint(10, 10));
  // y = 500 lies outside the row, so the press and release do not count as a click.
  QTest::mouseRelease(list.row(0), Qt::LeftButton, {}, QPoint(10, 500));
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ActionViewsTest, IndicatorStartsOnFirstAppearanceAndKeepsRunning) {
  double now = 5.0;
  GeneratingStatusView indicator;
  // The clock is advanced while hidden to show that a later second show still finds the animation
  // running.
  indicator.setClock([&now] { return now; });
  EXPECT_EQ(indicator.size(), QSize(28, 28));  // 20-point symbol plus 4 on every edge
  EXPECT_FALSE(indicator.isAnimating());
  indicator.show();
  EXPECT_TRUE(indicator.isAnimating());
  indicator.hide();
  now = 7.0;
  indicator.show();
  EXPECT_TRUE(indicator.isAnimating());
}

// layerLevels is a pure function of elapsed time. At a quarter cycle, layer 0 is at least as lit
// as layer 1, and layer 1 as layer 2. At half a cycle, layer 2 is fully lit, and at 0.8, layer 0
// is at least as lit as layer 2.
TEST(GeneratingStatusLevels, LayersLightUpInTurnAndGoOutInReverse) {
  const auto start = GeneratingStatusView::layerLevels(0.0);
  EXPECT_LT(start[0], 0.5);
  const double quarter = GeneratingStatusView::kCycleSeconds * 0.25;
  const auto rising = GeneratingStatusView::layerLevels(quarter);
  EXPECT_GE(rising[0], rising[1]);
  EXPECT_GE(rising[1], rising[2]);
  const auto top = GeneratingStatusView::layerLevels(GeneratingStatusView::kCycleSeconds * 0.5);
  EXPECT_DOUBLE_EQ(top[2], 1.0);
  const auto falling = GeneratingStatusView::layerLevels(GeneratingStatusView::kCycleSeconds * 0.8);
  EXPECT_GE(falling[0], falling[2]);
}

}  // namespace
}  // namespace penwhisk
