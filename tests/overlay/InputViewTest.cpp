/*
 * Tests the instruction card: Return, keypad Enter and the Compose button submit the field's text
 * exactly as typed, through the callback given at construction. Each test collects submitted texts
 * in a vector and compares them. The first submit freezes the card: the field becomes read-only
 * and Compose is disabled, so later presses submit nothing.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "QtAppSupport.h"
#include "overlay/views/InputView.h"

namespace penwhisk {
namespace {

class InputViewTest : public ::testing::Test, protected test::WithQtApp {
 protected:
  // The fixture's card records its submits into `submitted`. Tests that need a card of their own
  // build one with a local vector.
  InputView view{[this](const std::string& text) { submitted.push_back(text); }};
  std::vector<std::string> submitted;
};

TEST_F(InputViewTest, ReturnAndComposeSubmitTheSameUntrimmedText) {
  EXPECT_EQ(view.width(), 400);
  EXPECT_EQ(view.field()->placeholderText(), QStringLiteral("Write a \u2026"));
  EXPECT_EQ(view.composeButton()->text(), "Compose");

  // Empty and space-padded text, each submitted once by Return and once by Compose, show that
  // nothing is trimmed or refused.
  const std::vector<std::pair<QString, bool>> cases{
      {"", true}, {"", false}, {"  a note  ", true}, {"  a note  ", false}};
  for (const auto& [text, byReturn] : cases) {
    std::vector<std::string> got;
    // A fresh card per case, because a card accepts only its first submit.
    InputView card([&](const std::string& t) { got.push_back(t); });
    card.field()->setText(text);
    if (byReturn) {
      QTest::keyClick(card.field(), Qt::Key_Return);
    } else {
      card.composeButton()->click();
    }
    EXPECT_EQ(got, std::vector<std::string>{text.toStdString()}) << byReturn;
    // The view neither empties the field nor hides itself.
    EXPECT_EQ(card.field()->text(), text);
  }
}

// The panel stays up while the focus goes back to the other application; whatever is pressed
// meanwhile, the first submit is the only one, so only one run inserts its answer.
TEST_F(InputViewTest, TheFirstSubmitEndsTheInput) {
  using Press = std::function<void(InputView&)>;
  const Press returnKey = [](InputView& v) { QTest::keyClick(v.field(), Qt::Key_Return); };
  const Press enterKey = [](InputView& v) {
    QTest::keyClick(v.field(), Qt::Key_Enter, Qt::KeypadModifier);
  };
  const Press compose = [](InputView& v) { v.composeButton()->click(); };
  const Press typeMore = [](InputView& v) { QTest::keyClicks(v.field(), " twice"); };
  // Each sequence starts with a submit and goes on pressing or typing. Exactly one "a poem" must
  // arrive, since the typed " twice" is refused by the read-only field.
  const std::vector<std::pair<const char*, std::vector<Press>>> cases{
      {"Return, Return", {returnKey, returnKey}},
      {"Return, Compose", {returnKey, compose}},
      {"Compose, keypad Enter", {compose, enterKey}},
      {"Return, typing, Return", {returnKey, typeMore, returnKey}},
  };
  for (const auto& [what, presses] : cases) {
    std::vector<std::string> got;
    InputView card([&](const std::string& t) { got.push_back(t); });
    card.show();
    card.field()->setText("a poem");
    for (const Press& press : presses) {
      press(card);
    }
    EXPECT_EQ(got, std::vector<std::string>{"a poem"}) << what;
    EXPECT_EQ(card.field()->text(), "a poem") << what;
    EXPECT_TRUE(card.submitted()) << what;
    EXPECT_TRUE(card.field()->isReadOnly()) << what;
    EXPECT_FALSE(card.composeButton()->isEnabled()) << what;
  }
}

// Focus reaches the field once the card is shown and activated, so typing and keypad Enter work
// without a click.
TEST_F(InputViewTest, TheFieldHasTheKeysAsSoonAsItShows) {
  view.show();
  view.activateWindow();
  ASSERT_TRUE(test::processUntil([&] { return view.field()->hasFocus(); }));
  QTest::keyClicks(view.field(), "hi");
  QTest::keyClick(view.field(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(submitted, (std::vector<std::string>{"hi"}));
}

}  // namespace
}  // namespace penwhisk
