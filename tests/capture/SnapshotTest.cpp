#include "CaptureFixture.h"
#include "capture/AttributeReader.h"

#include <QCoreApplication>

namespace penwhisk::test {
namespace {

class SnapshotTest : public CaptureTest {
 protected:
  /// A focused text area at top-left (100, 50, 200, 30) whose bounds-of-range caret lies in it.
  ElementPtr focusedTextArea(const std::string& value = "hello world") {
    auto field = focusApp("org.gnome.gedit");
    ax.set(field, "AXFocused", true);
    ax.set(field, "AXValue", value);
    setFrame(field, 100, 50, 200, 30);
    setRange(field, 2, 3);
    ax.set(field, "AXSelectedText", std::string("llo"));
    setBounds(field, 110, 55, 20, 18);
    return field;
  }
};

TEST_F(SnapshotTest, ConvertsFramesToBottomLeftCoordinates) {
  struct Case {
    Rect topLeft;
    double screenHeight;
    Rect expected;
  };
  const Case cases[] = {
      {Rect(100, 50, 200, 30), 900, Rect(100, 820, 200, 30)},
      {Rect(0, 0, 10, 10), 900, Rect(0, 890, 10, 10)},
      {Rect(5, 100, 10, -20), 1000, Rect(5, 880, 10, 20)},  // height taken as absolute value
  };
  for (const Case& c : cases) {
    screens.list = {{Rect(0, 0, 1440, c.screenHeight), Rect(0, 0, 1440, c.screenHeight)}};
    auto e = ax.makeElement("e");
    ax.set(e, "AXFrame", AXValue(c.topLeft));
    EXPECT_EQ(getElementFrame(e), c.expected) << describe(c.topLeft);
  }
  screens.list.clear();
  auto e = ax.makeElement("e");
  setFrame(e, 1, 2, 3, 4);
  EXPECT_EQ(getElementFrame(e), std::nullopt) << "no screen, no frame";
}

TEST_F(SnapshotTest, TypedReaderTellsMissingFailedAndMistypedApart) {
  auto e = ax.makeElement("e");
  ax.set(e, "AXTitle", AXAttributeValue{});
  ax.set(e, "AXRole", std::int64_t{3});
  ax.fail(e, "AXValue", AXError::cannotComplete);

  const auto missing = attributeValue<std::string>("AXTitle", e);
  EXPECT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value());

  const auto mistyped = attributeValue<std::string>("AXRole", e);
  EXPECT_FALSE(mistyped.ok());
  EXPECT_TRUE(mistyped.typeMismatch());
  EXPECT_EQ(mistyped.error(), AXError::success);

  const auto timedOut = attributeValue<std::string>("AXValue", e);
  EXPECT_FALSE(timedOut.ok());
  EXPECT_EQ(timedOut.error(), AXError::cannotComplete);
}

TEST_F(SnapshotTest, FullSnapshotOfAFocusedTextArea) {
  auto field = focusedTextArea();
  auto window = ax.makeElement("window", "AXWindow");
  ax.set(window, "AXTitle", std::string("notes.txt"));
  ax.set(application, "AXFocusedWindow", ElementRef(window));

  LogCapture log;
  const auto info = sh().getCursorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->appBundleIdentifier, "org.gnome.gedit");
  EXPECT_EQ(info->windowName, "notes.txt");
  EXPECT_EQ(info->textCursorPosition, 2);
  EXPECT_EQ(info->selectedText, "llo");
  EXPECT_EQ(info->selectedTextRange, (CFRange{2, 3}));
  EXPECT_EQ(info->cursorScreenPosition, (Point{110, 845}));
  EXPECT_EQ(info->selectedTextRect, Rect(110, 827, 20, 18));
  EXPECT_TRUE(info->isTextInput);
  EXPECT_EQ(info->inputText, "hello world");
  EXPECT_EQ(info->elementRole, "AXTextArea");
  EXPECT_TRUE(sameElement(info->focusedElement, field));
  EXPECT_EQ(info->context, std::nullopt);
  EXPECT_TRUE(log.contains("positionResult: success"));
  EXPECT_TRUE(log.contains("selectedTextRect: Optional((110.0, 827.0, 20.0, 18.0))"));
  // Applications that build their tree on demand are asked to build it.
  ASSERT_FALSE(ax.sets().empty());
  EXPECT_EQ(ax.sets().front().attribute, "AXManualAccessibility");
}

TEST_F(SnapshotTest, NoFrontmostApplicationOrFocusGivesNothing) {
  {
    LogCapture log;
    EXPECT_FALSE(sh().getCursorInfo());
    EXPECT_TRUE(log.contains("error penwhisk.main : [Penwhisk] Error setting up accessibility"));
  }
  auto field = focusApp("org.gnome.gedit");
  ax.fail(application, "AXFocusedUIElement", AXError::noValue);
  LogCapture log;
  EXPECT_FALSE(sh().getCursorInfo());
  EXPECT_EQ(log.text(), "") << "no focused element: no log line";
}

TEST_F(SnapshotTest, OurOwnWindowInFrontIsNeverAsked) {
  // Only our own main thread could answer, and it is the one that would wait for the answer.
  auto field = focusApp("penwhisk", nullptr, QCoreApplication::applicationPid());
  setRange(field, 0, 0);
  setFrame(field, 0, 0, 100, 20);
  LogCapture log;
  EXPECT_FALSE(sh().getCursorInfo());
  EXPECT_TRUE(log.contains("Penwhisk's own window is in front"));
  EXPECT_EQ(ax.readsOf("AXFocusedUIElement"), 0);
}

TEST_F(SnapshotTest, NoCaretMeansNoSnapshotEvenWithSelection) {
  auto field = focusApp("org.gnome.gedit");
  ax.set(field, "AXSelectedText", std::string("words"));
  LogCapture log;
  EXPECT_FALSE(sh().getCursorInfo());
  EXPECT_TRUE(log.contains("No cursor screen position found."));
}

TEST_F(SnapshotTest, RangeOfAnotherKindReadsAsZeroRange) {
  auto field = focusedTextArea();
  ax.set(field, "AXSelectedTextRange", AXValue(Point{3, 4}));
  // The caret comes from the group strategy then: a group child holding a range.
  auto group = ax.makeElement("group", "AXGroup");
  setRange(group, 0, 0);
  setFrame(group, 10, 20, 30, 40);
  ax.setChildren(field, {group});
  const auto info = sh().getCursorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->selectedTextRange, (CFRange{0, 0}));
  EXPECT_EQ(info->textCursorPosition, 0);
}

TEST_F(SnapshotTest, InputTextByRoleAndFocus) {
  struct Case {
    const char* name;
    std::optional<std::string> role;
    bool focused;
    bool expectedTextInput;
    std::optional<std::string> expectedText;
  };
  const Case cases[] = {
      {"focused text field", "AXTextField", true, true, "value"},
      {"text area not focused", "AXTextArea", false, false, std::nullopt},
      {"button", "AXButton", true, false, std::nullopt},
      {"unreadable role", std::nullopt, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto e = ax.makeElement(c.name);
    if (c.role) {
      ax.set(e, "AXRole", *c.role);
    }
    ax.set(e, "AXFocused", c.focused);
    ax.set(e, "AXValue", std::string("value"));
    const auto [isTextInput, text] = sh().getInputText(e);
    EXPECT_EQ(isTextInput, c.expectedTextInput) << c.name;
    EXPECT_EQ(text, c.expectedText) << c.name;
  }
}

TEST_F(SnapshotTest, WebAreaJoinsItsStaticTexts) {
  auto web = ax.makeElement("web", "AXWebArea");
  ax.setChildren(
      web,
      {ax.makeElement("a", "AXStaticText", "first"), ax.makeElement("b", "AXStaticText", ""),
       ax.makeElement("c", "AXButton", "not text"), ax.makeElement("d", "AXStaticText", "second")});
  EXPECT_EQ(sh().getInputText(web),
            (std::pair<bool, std::optional<std::string>>{false, std::string("first\nsecond")}));

  auto bare = ax.makeElement("bare", "AXWebArea");
  EXPECT_EQ(sh().getInputText(bare),
            (std::pair<bool, std::optional<std::string>>{false, std::string()}));
}

TEST_F(SnapshotTest, UnreadableRoleIsEmptyAndFailedBoundsLeaveNoRect) {
  auto field = focusedTextArea();
  ax.fail(field, "AXRole", AXError::cannotComplete);
  ax.setParameterized(field, "AXBoundsForRange", [&](const AXAttributeValue&) {
    return AXResult<AXAttributeValue>::failure(AXError::cannotComplete);
  });
  // The caret then comes from a static-text descendant.
  auto text = ax.makeElement("text", "AXStaticText", "0123456789");
  setRange(text, 5, 0);
  setFrame(text, 50, 100, 200, 20);
  ax.setChildren(field, {text});

  LogCapture log;
  const auto info = sh().getCursorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->elementRole, "");
  EXPECT_EQ(info->selectedTextRect, std::nullopt);
  EXPECT_EQ(info->cursorScreenPosition, (Point{150, 780}));
  EXPECT_TRUE(log.contains("positionResult: cannotComplete"));
}

TEST_F(SnapshotTest, PasswordFieldTextIsNeverRead) {
  auto field = focusedTextArea("hunter2");
  ax.set(field, "AXRole", std::string("AXTextField"));
  ax.set(field, "AXSubrole", std::string("AXSecureTextField"));
  ax.set(field, "AXSelectedText", std::string("hunter2"));
  const int valueReadsBefore = ax.readsOf("AXValue") + ax.readsOf("AXSelectedText");

  LogCapture log;
  const auto info = sh().getCursorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->selectedText, std::nullopt);
  EXPECT_EQ(info->inputText, std::nullopt);
  EXPECT_EQ(ax.readsOf("AXValue") + ax.readsOf("AXSelectedText"), valueReadsBefore);
  EXPECT_FALSE(log.contains("hunter2"));
}

TEST_F(SnapshotTest, SlowApplicationStillGivesASnapshot) {
  focusedTextArea();
  ax.readDelay = std::chrono::milliseconds(2);
  const auto info = sh().getCursorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->inputText, "hello world");
}

TEST_F(SnapshotTest, ApplicationThatStopsAnsweringGivesNoSnapshot) {
  focusedTextArea();
  ax.timeOutAfterReads = 2;  // answers the focus query, then every read times out
  EXPECT_FALSE(sh().getCursorInfo());
}

}  // namespace
}  // namespace penwhisk::test
