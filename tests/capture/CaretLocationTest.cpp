/*
 * Checks how SystemHelper finds the caret's screen position and which strategy it reports. The
 * strategies are range bounds checked against the element frame, an estimate from a static-text
 * element, a group's corner, and readers for chat and mail applications. Frames and bounds are set
 * in top-left coordinates, but points come back bottom-left on a 900-point-high screen, so a
 * top-left rectangle's bottom edge lands at y = 900 − top − height. getCursorScreenPosition tries
 * the Slack and Teams readers before the general strategies, and tries the Mail reply reader only
 * after the general strategies fail. The descendant search starts at the element itself, walks
 * pre-order, reads each element once and stops below depth 128.
 */
#include "CaptureFixture.h"

namespace penwhisk::test {
namespace {

using Method = SystemHelper::CursorMethod;

class CaretLocationTest : public CaptureTest {};

// Each raw string must round-trip through cursorMethod and rawValue. Matching is case-sensitive,
// so "elementFrame" and the empty string give no method.
TEST_F(CaretLocationTest, CursorMethodRawValues) {
  for (const char* raw :
       {"AXBoundsFourRange", "StaticText", "Group", "AppSpecific", "ElementFrame"}) {
    const auto method = SystemHelper::cursorMethod(raw);
    ASSERT_TRUE(method) << raw;
    EXPECT_EQ(SystemHelper::rawValue(*method), raw);
  }
  EXPECT_FALSE(SystemHelper::cursorMethod("elementFrame"));
  EXPECT_FALSE(SystemHelper::cursorMethod(""));
}

TEST_F(CaretLocationTest, BoundsOfRangeAreValidatedAgainstTheFrameWithA20PointMargin) {
  // Bounds (100, 100, 2, 18) top-left on a 900-point screen: candidate (100, 800).
  struct Case {
    const char* name;
    Rect frameBottomLeft;
    bool accepted;
  };
  // The point must lie in the frame widened by 20 on every side, with the low edges inclusive and
  // the high edges exclusive. A left edge of 120 is exactly 20 from x 100 and passes, but a right
  // edge of −120 + 200 = 80 is exactly 20 short and fails. Likewise a bottom edge of 820 passes,
  // and a top edge of 750 + 30 = 780 fails.
  const Case cases[] = {
      {"frame holds it", Rect(90, 790, 300, 30), true},
      {"misses by 19 on the left", Rect(119, 790, 300, 30), true},
      {"left edge exactly 20 away", Rect(120, 790, 300, 30), true},
      {"misses by 21 on the left", Rect(121, 790, 300, 30), false},
      {"19 right of the right edge", Rect(-119, 790, 200, 30), true},
      {"exactly 20 right of the right edge", Rect(-120, 790, 200, 30), false},
      {"bottom edge 20 above", Rect(90, 820, 300, 30), true},
      {"top edge exactly 20 below", Rect(90, 750, 300, 30), false},
  };
  for (const Case& c : cases) {
    // A fresh field per case keeps earlier frames and bounds out of the next check, while the
    // helper itself is shared.
    auto field = ax.makeElement("field", "AXTextArea");
    setRange(field, 0, 0);
    setBounds(field, 100, 100, 2, 18);
    // Store the frame top-left: y = 900 − y_bl − h.
    const Rect& f = c.frameBottomLeft;
    // For example, the first case's (90, 790, 300, 30) is stored with top-left y 900 − 790 − 30 =
    // 80.
    setFrame(field, f.x(), 900 - f.y() - f.height(), f.width(), f.height());
    LogCapture log;
    const auto point = sh().getCursorPositionUsingAXBoundsForRange(field);
    if (c.accepted) {
      EXPECT_EQ(point, (Point{100, 800})) << c.name;
      EXPECT_TRUE(log.contains("Cursor position determined using AXBoundsForRange")) << c.name;
    } else {
      EXPECT_EQ(point, std::nullopt) << c.name;
      // The rejection message prints the candidate point with one decimal before naming the frame.
      EXPECT_TRUE(log.contains("Cursor position ((100.0, 800.0)) is outside AXFrame (")) << c.name;
    }
  }
}

// No frame means no point, and the log says the frame could not be read for the check.
TEST_F(CaretLocationTest, BoundsOfRangeFailures) {
  auto field = ax.makeElement("field", "AXTextArea");
  setRange(field, 0, 0);
  setBounds(field, 100, 100, 2, 18);
  {
    LogCapture log;
    EXPECT_EQ(sh().getCursorPositionUsingAXBoundsForRange(field), std::nullopt);
    EXPECT_TRUE(log.contains("Failed to retrieve AXFrame for validation"));
  }
  // Without a selected range there is no point, even under a 1000-point frame that would hold any
  // bounds.
  auto noRange = ax.makeElement("field", "AXTextArea");
  setBounds(noRange, 100, 100, 2, 18);
  setFrame(noRange, 0, 0, 1000, 1000);
  EXPECT_EQ(sh().getCursorPositionUsingAXBoundsForRange(noRange), std::nullopt);

  // Bounds that come back as a string instead of a rectangle value give no point.
  auto stringBounds = ax.makeElement("field", "AXTextArea");
  setRange(stringBounds, 0, 0);
  setFrame(stringBounds, 0, 0, 1000, 1000);
  ax.setParameterized(stringBounds, "AXBoundsForRange", [](const AXAttributeValue&) {
    return AXResult<AXAttributeValue>::success(std::string("not a value"));
  });
  EXPECT_EQ(sh().getCursorPositionUsingAXBoundsForRange(stringBounds), std::nullopt);
}

// The fake gives y −4000 for every non-empty range. The empty range at 5010 = 10 + 5000, the
// selection's end, gets endY, and any other empty range gets startY. The whole selection's bounds
// fail the frame check, so every case logs "is outside AXFrame". Then a caret end lying inside the
// frame (top-left y 100 to 400) is used, and y 380 maps to 900 − 380 = 520.
TEST_F(CaretLocationTest, ALongSelectionStartingAboveTheShownTextIsPlacedAtItsShownEnd) {
  // A 5,000-character selection whose first line is far above the field (top-left 100, 100,
  // 400 × 300); the caret at either end may be on a shown line (y 380) or below it (y 2000).
  struct Case {
    const char* name;
    double startY;
    double endY;
    std::optional<Point> expected;
  };
  const Case cases[] = {
      {"the end shown", -4000, 380, Point{150, 900 - 380}},
      {"the start shown, the end below", 380, 2000, Point{150, 900 - 380}},
      {"neither shown", -4000, 2000, std::nullopt},
  };
  for (const Case& c : cases) {
    auto field = ax.makeElement("field", "AXTextArea");
    setFrame(field, 100, 100, 400, 300);
    setRange(field, 10, 5000);
    ax.setParameterized(field, "AXBoundsForRange", [c](const AXAttributeValue& parameter) {
      const std::optional<CFRange> range = std::get<AXValue>(parameter).range();
      double y = -4000;
      if (range && range->length == 0) {
        y = range->location == 5010 ? c.endY : c.startY;
      }
      return AXResult<AXAttributeValue>::success(AXValue(Rect(150, y, 2, 18)));
    });
    LogCapture log;
    EXPECT_EQ(sh().getCursorPositionUsingAXBoundsForRange(field), c.expected) << c.name;
    EXPECT_TRUE(log.contains("is outside AXFrame")) << c.name;
  }
}

// Qt's bridge on this desktop answers the bounds of a range: they are used when they pass the
// check, and the element frame only when they do not.
TEST_F(CaretLocationTest, QtApplicationFallsBackToTheElementFrameOnlyForBoundsOffTheElement) {
  // focusApp uses process 42, so this mapped Qt library makes kate a Qt application.
  auto field = focusApp("org.kde.kate");
  workspace.mappedLibraries[42] = {"/usr/lib/x86_64-linux-gnu/libQt5Core.so.5.15.8"};
  setFrame(field, 100, 50, 200, 30);
  setRange(field, 4, 2);
  {
    // Bounds (150, 60) give (150, 840), which lies inside the frame's bottom-left span of x 100 to
    // 300 and y 820 to 850. The bounds are used as they are, and the Qt path is not taken.
    setBounds(field, 150, 60, 20, 18);
    LogCapture log;
    const auto caret = sh().getCursorScreenPosition(field, "org.kde.kate", std::nullopt);
    ASSERT_TRUE(caret);
    EXPECT_EQ(caret->method, Method::AXBoundsFourRange);
    EXPECT_EQ(caret->point, (Point{150, 840}));
    EXPECT_FALSE(log.contains("Using Qt-specific cursor position determination"));
  }
  {
    // These bounds fail the check, so the Qt fallback gives the frame's bottom-left corner (100,
    // 900 − 50 − 30 = 820). The reported method stays AXBoundsFourRange.
    setBounds(field, 500, 500, 2, 18);  // far off the element
    LogCapture log;
    const auto caret = sh().getCursorScreenPosition(field, "org.kde.kate", std::nullopt);
    ASSERT_TRUE(caret);
    EXPECT_EQ(caret->method, Method::AXBoundsFourRange);
    EXPECT_EQ(caret->point, (Point{100, 820}));
    EXPECT_TRUE(log.contains("is outside AXFrame"));
    EXPECT_TRUE(log.contains("Using Qt-specific cursor position determination"));
  }
}

TEST_F(CaretLocationTest, StaticTextEstimatesAlongTheBottomEdge) {
  struct Case {
    std::string text;
    std::int64_t location;
    double expectedX;
  };
  // x = left + width × location ÷ character count, with the location held to the count, and y is
  // the bottom edge 900 − 100 − 20 = 780. So 5 of 10 over width 200 from 50 gives 150, and 3 of
  // the four characters of "ab" plus two emoji gives 200. Location 15 is held at 10, giving 250.
  const Case cases[] = {
      {"0123456789", 5, 150},
      {"0123456789", 0, 50},
      {"", 3, 50},                         // empty text: the frame's origin
      {"ab\U0001F600\U0001F600", 3, 200},  // emoji count as one character each
      {"0123456789", 15, 250},             // past the end: held to the end
  };
  for (const Case& c : cases) {
    auto field = ax.makeElement("field", "AXTextArea");
    auto text = ax.makeElement("text", "AXStaticText", c.text);
    ax.setChildren(field, {text});
    setRange(text, c.location, 0);
    setFrame(text, 50, 100, 200, 20);
    EXPECT_EQ(sh().getCursorPositionUsingStaticText(field), (Point{c.expectedX, 780}))
        << c.text << " @" << c.location;
  }
  // With width 0 nothing can be spread along the edge, so no point is given.
  auto field = ax.makeElement("field", "AXTextArea");
  auto thin = ax.makeElement("text", "AXStaticText", "abc");
  ax.setChildren(field, {thin});
  setRange(thin, 1, 0);
  setFrame(thin, 50, 100, 0, 20);
  EXPECT_EQ(sh().getCursorPositionUsingStaticText(field), std::nullopt) << "zero width";
}

// The Slack reader finds nothing, so the general bounds strategy answers. Bounds (100, 100) give
// (100, 800), inside the frame's bottom-left span of x 90 to 390 and y 770 to 810. No reader
// result is kept, so the context stays empty.
TEST_F(CaretLocationTest, SlackFallsBackToTheGeneralStrategies) {
  auto field = focusApp("com.slack.Slack");
  setRange(field, 0, 0);
  setBounds(field, 100, 100, 2, 18);
  setFrame(field, 90, 90, 300, 40);
  // No static text below the field: the Slack reader gives nothing.
  const auto caret = sh().getCursorScreenPosition(field, "com.slack.Slack", std::nullopt);
  ASSERT_TRUE(caret);
  EXPECT_EQ(caret->method, Method::AXBoundsFourRange);
  EXPECT_EQ(caret->context, std::nullopt);
}

// Each Slack and Teams identifier, in its macOS or Linux form, reports AppSpecific for the same
// field. gedit falls to StaticText with that field, which shows the readers run ahead of the
// static-text strategy.
TEST_F(CaretLocationTest, ChatReadersRunForTheirMacAndLinuxIdentifiers) {
  auto field = ax.makeElement("field", "AXTextArea");
  auto caret = ax.makeElement("caret", "AXStaticText", "0123456789");
  ax.set(field, "AXChildren", std::vector<ElementRef>{caret});
  setRange(caret, 5, 0);
  setFrame(caret, 50, 100, 200, 20);
  for (const char* id :
       {"com.tinyspeck.slackmacgap", "slack", "com.slack.Slack", "com.microsoft.teams2",
        "teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux", "teams"}) {
    LogCapture log;
    const auto caretPosition = sh().getCursorScreenPosition(field, std::string(id), std::nullopt);
    ASSERT_TRUE(caretPosition) << id;
    EXPECT_EQ(caretPosition->method, Method::AppSpecific) << id;
  }
  EXPECT_EQ(sh().getCursorScreenPosition(field, "org.gnome.gedit", std::nullopt)->method,
            Method::StaticText);
}

// The button has no range and is passed over. The group's bottom-left corner is (10, 900 − 20 − 40
// = 840), and no application identifier or title is needed.
TEST_F(CaretLocationTest, GroupStrategyGivesTheGroupsBottomLeftCorner) {
  auto field = ax.makeElement("field", "AXTextArea");
  auto other = ax.makeElement("other", "AXButton");
  auto group = ax.makeElement("group", "AXGroup");
  ax.setChildren(field, {other, group});
  setRange(group, 0, 0);
  setFrame(group, 10, 20, 30, 40);
  const auto caret = sh().getCursorScreenPosition(field, std::nullopt, std::nullopt);
  ASSERT_TRUE(caret);
  EXPECT_EQ(caret->method, Method::Group);
  EXPECT_EQ(caret->point, (Point{10, 840}));
}

// Only the title "Re: news" reaches the reply reader, while "Fwd: news" and the lower-case "re:"
// give nothing. With no general strategy available, the reader answers at the web area's left
// edge, 16 below its top edge of 800, with an empty context.
TEST_F(CaretLocationTest, MailReplyReaderOnlyForReplyWindowsAfterTheGeneralStrategies) {
  auto web = ax.makeElement("body", "AXWebArea");
  setFrame(web, 0, 100, 500, 400);  // bottom-left (0, 400, 500, 400), top edge 800
  for (const char* title : {"Fwd: news", "re: lower case"}) {
    EXPECT_FALSE(sh().getCursorScreenPosition(web, "com.apple.mail", std::string(title))) << title;
  }
  const auto reply = sh().getCursorScreenPosition(web, "com.apple.mail", "Re: news");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->method, Method::AppSpecific);
  EXPECT_EQ(reply->point, (Point{0, 784}));
  EXPECT_EQ(reply->context, "");

  // With a usable general strategy the reader is never reached.
  auto group = ax.makeElement("group", "AXGroup");
  // Once the web area holds a group with a range, the Group strategy answers and the reply reader
  // is skipped.
  setRange(group, 0, 0);
  setFrame(group, 10, 20, 30, 40);
  ax.setChildren(web, {group});
  EXPECT_EQ(sh().getCursorScreenPosition(web, "com.apple.mail", "Re: news")->method, Method::Group);
}

// The element itself is checked first, so a root that matches the role and has a range is
// returned.
TEST_F(CaretLocationTest, DescendantSearchIsPreOrderAndStartsAtTheElement) {
  auto root = ax.makeElement("root", "AXStaticText");
  setRange(root, 0, 0);
  EXPECT_TRUE(sameElement(sh().findElementWithSelectedTextRange(root, {"AXStaticText"}), root));

  // root → a → (a1 with range), b with range: pre-order finds a1 first.
  auto top = ax.makeElement("top", "AXGroup");
  // a1, reached through a, comes before its later sibling b. With no AXTextArea anywhere, the
  // search under that role gives nothing.
  auto a = ax.makeElement("a", "AXGroup");
  auto a1 = ax.makeElement("a1", "AXStaticText");
  auto b = ax.makeElement("b", "AXStaticText");
  ax.setChildren(top, {a, b});
  ax.setChildren(a, {a1});
  setRange(a1, 0, 0);
  setRange(b, 0, 0);
  EXPECT_TRUE(sameElement(sh().findElementWithSelectedTextRange(top, {"AXStaticText"}), a1));
  EXPECT_FALSE(sh().findElementWithSelectedTextRange(top, {"AXTextArea"}));
}

// Each element refers back to earlier ones, yet each children list is read at most once, which
// means three reads here.
TEST_F(CaretLocationTest, CyclicTreeEndsTheSearch) {
  auto a = ax.makeElement("a", "AXGroup");
  auto b = ax.makeElement("b", "AXGroup");
  auto c = ax.makeElement("c", "AXGroup");
  ax.set(a, "AXChildren", std::vector<ElementRef>{b});
  ax.set(b, "AXChildren", std::vector<ElementRef>{c, a});
  ax.set(c, "AXChildren", std::vector<ElementRef>{a, b, c});
  EXPECT_FALSE(sh().findElementWithSelectedTextRange(a, {"AXStaticText"}));
  EXPECT_LE(ax.readsOf("AXChildren"), 3);
}

TEST_F(CaretLocationTest, DeepTreeIsWalkedToTheDepthCapWithoutRecursion) {
  // 100 000 levels would overflow the stack of a recursive walk.
  auto root = ax.makeElement("root", "AXGroup");
  // The levels are built in a loop, so the fixture itself does not recurse either.
  ElementRef parent = root;
  ElementRef atCap;
  ElementRef pastCap;
  for (int depth = 1; depth <= 100000; ++depth) {
    auto child = ax.makeElement("level", "AXGroup");
    ax.set(parent, "AXChildren", std::vector<ElementRef>{child});
    if (depth == 128) {
      atCap = child;
    }
    if (depth == 129) {
      pastCap = child;
    }
    parent = child;
  }
  // The role filter matches every level, so only the range decides the result. A range at 129
  // alone is never reached, but once depth 128 also has one it is returned, so 128 is the deepest
  // level searched.
  setRange(pastCap, 0, 0);
  EXPECT_FALSE(sh().findElementWithSelectedTextRange(root, {"AXGroup"}));
  setRange(atCap, 0, 0);
  EXPECT_TRUE(sameElement(sh().findElementWithSelectedTextRange(root, {"AXGroup"}), atCap));
}

}  // namespace
}  // namespace penwhisk::test
