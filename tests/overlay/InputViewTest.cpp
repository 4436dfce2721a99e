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
  InputView view{[this](const std::string& text) { submitted.push_back(text); }};
  std::vector<std::string> submitted;
};

TEST_F(InputViewTest, ReturnAndComposeSubmitTheSameUntrimmedText) {
  EXPECT_EQ(view.width(), 400);
  EXPECT_EQ(view.field()->placeholderText(), QStringLiteral("Write a \u2026"));
  EXPECT_EQ(view.composeButton()->text(), "Compose");

  QTest::keyClick(view.field(), Qt::Key_Return);
  view.composeButton()->click();
  view.field()->setText("  a note  ");
  QTest::keyClick(view.field(), Qt::Key_Return);
  view.composeButton()->click();
  EXPECT_EQ(submitted, (std::vector<std::string>{"", "", "  a note  ", "  a note  "}));
  // The view neither empties the field nor hides itself.
  EXPECT_EQ(view.field()->text(), "  a note  ");
}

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
