#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "QtAppSupport.h"
#include "overlay/effects/GlowEffect.h"
#include "overlay/views/GeneratedTextView.h"
#include "overlay/views/ScrollIndicator.h"

namespace penwhisk {
namespace {

using Status = GenerationRunStatus;

GeneratedTextView::Inputs inputs(Status status, std::string text,
                                 std::optional<std::string> error = std::nullopt) {
  return {std::move(text), status, std::move(error), status == Status::generating};
}

class GeneratedTextViewTest : public ::testing::Test, protected test::WithQtApp {
 protected:
  // Built as the window builds it: with its text as it stands, then fed each change.
  std::unique_ptr<GeneratedTextView> makeView(GeneratedTextView::Inputs start) {
    auto view = std::make_unique<GeneratedTextView>(
        &focus, std::move(start),
        GeneratedTextView::Callbacks{[this] { log.push_back("copy"); },
                                     [this] { log.push_back("insert"); },
                                     [this] { log.push_back("generate"); }});
    view->setFixedWidth(364);
    return view;
  }
  FocusStateManager focus;
  std::vector<std::string> log;
};

TEST_F(GeneratedTextViewTest, WhatEachStateShows) {
  struct Row {
    const char* what;
    GeneratedTextView::Inputs in;
    bool error, divider, buttons;
    double glow;
  };
  const std::vector<Row> table{
      {"generating", inputs(Status::generating, "Hel"), false, true, false, 1.0},
      {"completed", inputs(Status::completed, "Hello"), false, true, true, 0.0},
      {"failed after text", inputs(Status::failed, "Hel", "boom"), true, true, false, 0.0},
  };
  for (const Row& row : table) {
    auto view = makeView(inputs(Status::generating, ""));
    view->setInputs(row.in);
    view->show();
    EXPECT_EQ(view->showsError(), row.error) << row.what;
    EXPECT_EQ(view->showsDivider(), row.divider) << row.what;
    EXPECT_EQ(view->showsButtonRow(), row.buttons) << row.what;
    EXPECT_EQ(view->displayedText().toStdString(), row.in.resultText) << row.what;
    // The scroll indicators flash when the status turns to or from completed.
    EXPECT_EQ(view->scrollIndicator()->flashLevel() > 0.0,
              row.in.generationStatus == Status::completed)
        << row.what;
    // The glow fades toward its new strength within 0.3 s.
    ASSERT_TRUE(test::processUntil(
        [&] { return std::abs(view->glow()->outerGlowStrength() - row.glow) < 1e-9; }, 1500))
        << row.what;
  }
  auto failed = makeView(inputs(Status::generating, ""));
  failed->setInputs(inputs(Status::failed, "Hel", "The operation couldn\u2019t be completed."));
  EXPECT_EQ(failed->errorLine().toStdString(), "Error: The operation couldn\u2019t be completed.");
}

TEST_F(GeneratedTextViewTest, TheButtonsReadAsTheyShouldAndTryAgainWaitsForTheRun) {
  auto view = makeView(inputs(Status::completed, "Hi"));
  EXPECT_EQ(view->insertButton()->text(), QStringLiteral("Insert \u2318\u21A9"));
  EXPECT_EQ(view->copyButton()->text(), QStringLiteral("Copy \u2318C"));
  EXPECT_EQ(view->tryAgainButton()->text(), QStringLiteral("Try Again"));
  view->insertButton()->click();
  view->copyButton()->click();
  view->tryAgainButton()->click();
  EXPECT_EQ(log, (std::vector<std::string>{"insert", "copy", "generate"}));
  view->setInputs({"Hi", Status::completed, std::nullopt, true});
  EXPECT_FALSE(view->tryAgainButton()->isEnabled());
}

TEST_F(GeneratedTextViewTest, ShortcutsInsertAndCopyOnlyOnceCompleted) {
  auto view = makeView(inputs(Status::generating, ""));
  view->setInputs(inputs(Status::generating, "Hel"));
  view->show();
  view->activateWindow();
  ASSERT_TRUE(test::processUntil([&] { return view->isActiveWindow(); }));
  QTest::keyClick(view.get(), Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(log.empty());

  view->setInputs(inputs(Status::completed, "Hello"));
  QTest::keyClick(view.get(), Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  // Plain Return and Ctrl+C do nothing here; Try Again has no shortcut.
  QTest::keyClick(view.get(), Qt::Key_Return);
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(log, (std::vector<std::string>{"insert", "copy"}));
}

TEST_F(GeneratedTextViewTest, TheScrollAreaFollowsTheTextBetween36And360Points) {
  auto view = makeView(inputs(Status::generating, "first"));
  // The text as it stood at creation is not a change: nothing shows and nothing is measured.
  EXPECT_EQ(view->contentHeight(), 0.0);
  EXPECT_TRUE(view->displayedText().isEmpty());

  view->setInputs(inputs(Status::generating, "One line."));
  const double oneLine = view->contentHeight();
  EXPECT_GE(oneLine, GeneratedTextView::kMinHeight);
  EXPECT_LT(oneLine, 60.0);
  EXPECT_EQ(view->scrollArea()->height(), static_cast<int>(std::ceil(oneLine)));

  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "A line of the answer that keeps growing.\n";
  }
  view->setInputs(inputs(Status::generating, text));
  view->show();
  test::settle();
  EXPECT_EQ(view->contentHeight(), GeneratedTextView::kMaxHeight);
  EXPECT_EQ(view->scrollArea()->height(), 360);
  // The newest line stays in view.
  const QScrollBar* bar = view->scrollArea()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace penwhisk
