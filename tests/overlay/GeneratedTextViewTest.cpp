#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

#include "QtAppSupport.h"
#include "overlay/effects/GlowEffect.h"
#include "overlay/views/GeneratedTextView.h"
#include "overlay/views/ScrollIndicator.h"
#include "overlay/views/StreamingTextView.h"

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

// A bidirectional control in an answer would show a reversed run as other text ("evil" U+202E
// "txt.exe" reads "evilexe.txt"): the view writes each out, on every road the text comes by.
TEST_F(GeneratedTextViewTest, BidiControlsAreShownWrittenOutNotApplied) {
  const std::string hostile = "evil\u202Etxt.exe \u2066x\u2069 \u200F";
  const QString shown = "evil<U+202E>txt.exe <U+2066>x<U+2069> <U+200F>";
  auto streamed = makeView(inputs(Status::generating, ""));
  streamed->appendResultText("a ");
  streamed->appendResultText(hostile);
  EXPECT_EQ(streamed->displayedText(), "a " + shown);

  auto set = makeView(inputs(Status::generating, ""));
  set->setInputs(inputs(Status::generating, "a "));
  set->setInputs(inputs(Status::failed, "a " + hostile, "bad \u202Ekey"));
  EXPECT_EQ(set->displayedText(), "a " + shown);
  EXPECT_EQ(set->errorLine(), "Error: bad <U+202E>key");
}

TEST_F(GeneratedTextViewTest, TheButtonsNameTheKeysThatPressThem) {
  struct Row {
    QAbstractButton* (GeneratedTextView::*button)() const;
    QString label;
    std::string action;
  };
  const std::vector<Row> table{
      {&GeneratedTextView::insertButton, "Insert Ctrl+Return", "insert"},
      {&GeneratedTextView::copyButton, "Copy Ctrl+Shift+C", "copy"},
  };
  for (const Row& row : table) {
    auto view = makeView(inputs(Status::generating, ""));
    view->setInputs(inputs(Status::completed, "Hi"));
    view->show();
    view->activateWindow();
    ASSERT_TRUE(test::processUntil([&] { return view->isActiveWindow(); }));
    const QString label = (view.get()->*row.button)()->text();
    EXPECT_EQ(label, row.label);
    // The keys as the label writes them are the keys that do it.
    log.clear();
    const QString keys = label.section(QLatin1Char(' '), 1);
    QTest::keySequence(view.get(), QKeySequence::fromString(keys, QKeySequence::NativeText));
    EXPECT_EQ(log, std::vector<std::string>{row.action}) << label.toStdString();
  }
}

TEST_F(GeneratedTextViewTest, TheButtonsCallBackAndTryAgainWaitsForTheRun) {
  auto view = makeView(inputs(Status::completed, "Hi"));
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

// The largest difference of any channel between `actual` and old x (1 - t) + new x t.
int blendError(const QImage& actual, const QImage& before, const QImage& after, double t) {
  int worst = 0;
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const QRgb a = actual.pixel(x, y), b = before.pixel(x, y), c = after.pixel(x, y);
      for (const int shift : {0, 8, 16, 24}) {
        const auto channel = [shift](QRgb rgb) { return static_cast<int>((rgb >> shift) & 0xff); };
        const double expected = channel(b) * (1.0 - t) + channel(c) * t;
        worst = std::max(worst, static_cast<int>(std::lround(std::abs(channel(a) - expected))));
      }
    }
  }
  return worst;
}

TEST_F(GeneratedTextViewTest, ANewTextCrossFadesFromWhatIsOnScreen) {
  auto view = makeView(inputs(Status::generating, "K"));
  view->show();
  // The text over a see-through background, as it lies over the card's translucent material.
  const auto grabText = [&] {
    test::settle();
    QWidget* text = view->scrollArea()->widget();
    QImage image(text->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    text->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
  };
  const auto finishFade = [&] {
    if (view->textFade()->state() == QAbstractAnimation::Paused) {
      view->textFade()->resume();
    }
    return test::processUntil([&] { return view->displayedTextOpacity() == 1.0; });
  };
  view->setInputs(inputs(Status::generating, "Kept words, then the old end"));
  ASSERT_TRUE(finishFade());
  const QImage before = grabText();

  // Mid-way both texts show, each at part of its strength; the words both share stay as they were.
  view->setInputs(inputs(Status::generating, "Kept words, then a new finish"));
  view->textFade()->pause();
  test::settle();
  view->textFade()->setCurrentTime(GeneratedTextView::kDefaultAnimationMs / 2);
  const double t = view->displayedTextOpacity();
  EXPECT_GT(t, 0.2);
  EXPECT_LT(t, 0.8);
  EXPECT_EQ(view->displayedText(), QStringLiteral("Kept words, then a new finish"));
  EXPECT_EQ(view->fadingOutText(), QStringLiteral("Kept words, then the old end"));
  const QImage middle = grabText();

  // A change during the fade starts from the picture on screen: no jump, and still one fade.
  QVariantAnimation* fade = view->textFade();
  view->setInputs(inputs(Status::generating, "Kept words, then a newer finish"));
  fade->pause();
  EXPECT_EQ(view->textFade(), fade);
  EXPECT_EQ(view->displayedTextOpacity(), 0.0);
  EXPECT_LE(blendError(grabText(), middle, middle, 0.0), 1);

  // At the end only the newest text shows, fully.
  ASSERT_TRUE(finishFade());
  EXPECT_TRUE(view->fadingOutText().isEmpty());
  const QImage after = grabText();
  view->setInputs(inputs(Status::generating, "Kept words, then a new finish"));
  ASSERT_TRUE(finishFade());
  const QImage target = grabText();
  ASSERT_EQ(before.size(), target.size());
  ASSERT_NE(before, target);
  EXPECT_LE(blendError(middle, before, target, t), 3);
  EXPECT_NE(after, target);
}

TEST_F(GeneratedTextViewTest, TheAnswerCanBeSelectedAndCopied) {
  auto view = makeView(inputs(Status::generating, ""));
  view->show();
  const std::string answer = "Pieces stream into a selectable answer.";
  for (std::size_t at = 0; at < answer.size(); at += 4) {
    view->appendResultText(std::string_view(answer).substr(at, 4));
  }
  ASSERT_EQ(view->displayedText().toStdString(), answer);
  StreamingTextView* text = view->textView();
  ASSERT_TRUE(test::processUntil([&] { return view->displayedTextOpacity() == 1.0; }));
  // Points in the view: on a character, or on its leading edge.
  const auto on = [&](int position, double share) {
    const QRectF rect = text->textLayout().characterRect(position);
    const QPointF point(rect.left() + share * rect.width(), rect.center().y());
    return (point + QPointF(text->padding(), text->padding())).toPoint();
  };
  // A double-click selects the word under the pointer ("selectable" from position 21).
  QTest::mouseDClick(text, Qt::LeftButton, {}, on(24, 0.5));
  EXPECT_EQ(text->selectedText(), QStringLiteral("selectable"));
  // Dragging selects from where the button went down to where it is.
  QTest::mousePress(text, Qt::LeftButton, {}, on(0, 0.0) - QPoint(3, 0));
  QTest::mouseMove(text, on(13, 0.1));
  QTest::mouseRelease(text, Qt::LeftButton, {}, on(13, 0.1));
  EXPECT_EQ(text->selectedText(), QStringLiteral("Pieces stream"));
  // Select all and copy, as from the keyboard.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  text->setFocus();
  QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), answer);
  // Copying is the person's own: the view's callbacks are not involved.
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace penwhisk
