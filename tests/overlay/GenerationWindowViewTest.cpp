/*
 * Tests the generation window view against a fake run. The fake's `set` and `setReadiness` calls
 * drive the status, text and readiness. Each test then checks which subviews exist (instruction
 * field, status view, result view) and what they show. It also checks what the window did, through
 * its callbacks and the fake's records of user inputs, execute calls, inserted texts and resets.
 * Every callback made by `makeWindow` appends a tagged entry to `log`, so tests can compare the
 * order of close, hide-all and pasteboard writes. Runs are started from the event loop, so tests
 * that expect one wait with `processUntil` instead of checking at once.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextEdit>

#include "FakeGenerationRun.h"
#include "QtAppSupport.h"
#include "overlay/views/GenerationWindowView.h"
#include "overlay/views/UserInputField.h"

namespace penwhisk {
namespace {

using Status = GenerationRunStatus;
using test::FakeGenerationRun;

// Each test gets a Qt application through `WithQtApp` plus a fresh fake run and an empty log.
class GenerationWindowTest : public ::testing::Test, protected test::WithQtApp {
 protected:
  // The pasteboard entry joins the text to its tag, so one comparison of `log` checks both the
  // order of the calls and the text that was written.
  std::unique_ptr<GenerationWindowView> makeWindow(bool requiresUserInput) {
    GenerationWindowView::Callbacks callbacks;
    callbacks.onClose = [this] { log.push_back("close"); };
    callbacks.hideAllWindows = [this] { log.push_back("hideAll"); };
    callbacks.writePasteboard = [this](const std::string& text) {
      log.push_back("pasteboard:" + text);
    };
    return std::make_unique<GenerationWindowView>(&run, requiresUserInput, callbacks);
  }
  // The run is a fixture member, so every window made in one test, including one made per table
  // row, watches the same fake.
  FakeGenerationRun run;
  std::vector<std::string> log;
};

TEST_F(GenerationWindowTest, WhatTheWindowShowsInEachState) {
  // Never an empty frame: without text a run says what it waits for, and a run that ended
  // without text still shows its error or its buttons.
  struct Row {
    const char* what;
    Status status;
    std::string text;
    bool waiting, result, error, buttons;
  };
  const std::vector<Row> table{
      {"not started", Status::notStarted, "", false, false, false, false},
      {"generating before the first piece", Status::generating, "", true, false, false, false},
      {"generating with text", Status::generating, "Hel", false, true, false, false},
      {"completed", Status::completed, "Hello", false, true, false, true},
      {"completed without any text", Status::completed, "", false, true, false, true},
      {"failed after some text", Status::failed, "Hel", false, true, true, false},
      {"failed before any text", Status::failed, "", false, true, true, false},
  };
  for (const bool requiresUserInput : {true, false}) {
    for (const Row& row : table) {
      auto window = makeWindow(requiresUserInput);
      EXPECT_EQ(window->width(), 400);
      // Each row passes through generating with no text before its own state, so "completed
      // without any text" and "failed before any text" are reached from a running run. The error
      // "boom" only shows in the failed rows.
      run.set(Status::generating, "");
      run.set(row.status, row.text, "boom");
      const std::string what = std::string(row.what) + (requiresUserInput ? " (input)" : "");
      // The instruction field exists exactly when the window was made with requiresUserInput,
      // whatever the run's state.
      EXPECT_EQ(window->inputField() != nullptr, requiresUserInput) << what;
      EXPECT_EQ(window->statusView() != nullptr, row.waiting) << what;
      // ASSERT rather than EXPECT, because the checks below dereference the result view.
      ASSERT_EQ(window->resultView() != nullptr, row.result) << what;
      if (row.result) {
        EXPECT_EQ(window->resultView()->showsError(), row.error) << what;
        if (row.error) {
          EXPECT_EQ(window->resultView()->errorLine(), "Error: boom") << what;
        }
        EXPECT_EQ(window->resultView()->showsButtonRow(), row.buttons) << what;
        EXPECT_EQ(window->resultView()->displayedText().toStdString(), row.text) << what;
        EXPECT_EQ(window->resultText(), row.text) << what;
      }
    }
  }
}

TEST_F(GenerationWindowTest, AWaitingRunShowsWhatTheModelIsDoingUntilTheFirstPiece) {
  auto window = makeWindow(false);
  run.set(Status::generating, "");
  struct Step {
    ModelReadiness readiness;
    const char* text;
    bool bar;
    int percent;
  };
  // The status line follows each readiness as it arrives, and only downloading shows a bar with
  // its percentage. An empty readiness `{}` reads "Generating…" with no bar.
  for (const Step& step : {
           Step{{ModelReadiness::Kind::downloading, 0}, "Downloading the model: 0%", true, 0},
           Step{{ModelReadiness::Kind::downloading, 42}, "Downloading the model: 42%", true, 42},
           Step{{ModelReadiness::Kind::loading, 0}, "Loading the model\u2026", false, 0},
           Step{{}, "Generating\u2026", false, 0},
       }) {
    run.setReadiness(step.readiness);
    ASSERT_NE(window->statusView(), nullptr) << step.text;
    EXPECT_EQ(window->statusView()->statusText(), QString::fromUtf8(step.text));
    EXPECT_EQ(window->statusView()->showsProgress(), step.bar) << step.text;
    if (step.bar) {
      EXPECT_EQ(window->statusView()->progressValue(), step.percent);
    }
  }
  // The first piece of text replaces the status view with the result view.
  run.set(Status::generating, "First words");
  EXPECT_EQ(window->statusView(), nullptr);
  ASSERT_NE(window->resultView(), nullptr);
  EXPECT_EQ(window->resultView()->displayedText(), "First words");
}

// Return with an empty field still hands over the empty string as the instruction.
TEST_F(GenerationWindowTest, ReturnHandsTheInstructionOverAndStartsTheRunLater) {
  auto window = makeWindow(true);
  QTest::keyClick(window->inputField()->editor(), Qt::Key_Return);
  EXPECT_EQ(run.userInputs, (std::vector<std::string>{""}));
  // The run is started from the event loop, not inside the key handler.
  EXPECT_EQ(run.executeCalls, 0);
  ASSERT_TRUE(test::processUntil([&] { return run.executeCalls == 1; }));

  // Return while generating: the text is copied again and the run asked again (it ignores it).
  run.set(Status::generating, "Hel");
  window->inputField()->setText("shorter, please");
  QTest::keyClick(window->inputField()->editor(), Qt::Key_Return);
  ASSERT_TRUE(test::processUntil([&] { return run.executeCalls == 2; }));
  EXPECT_EQ(run.userInputs.back(), "shorter, please");
  // The window still shows the run's old text "Hel", because the fake keeps its text until `set`
  // is called again.
  EXPECT_EQ(window->resultText(), "Hel");
}

// Running from a window without a field executes the run but never sets a user input, so
// `userInputs` stays empty.
TEST_F(GenerationWindowTest, WithoutAnInstructionFieldTheInputIsLeftAlone) {
  auto window = makeWindow(false);
  window->runAction();
  ASSERT_TRUE(test::processUntil([&] { return run.executeCalls == 1; }));
  EXPECT_TRUE(run.userInputs.empty());
}

// After Try Again, the run going back to generating with no text drops the result view and its
// text. The status view shows until "Second" arrives.
TEST_F(GenerationWindowTest, TryAgainRemovesTheOldAnswerUntilTheNewOneArrives) {
  auto window = makeWindow(false);
  run.set(Status::generating, "First");
  run.set(Status::completed, "First answer");
  ASSERT_NE(window->resultView(), nullptr);
  window->resultView()->tryAgainButton()->click();
  ASSERT_TRUE(test::processUntil([&] { return run.executeCalls == 1; }));
  run.set(Status::generating, "");
  EXPECT_EQ(window->resultView(), nullptr);
  EXPECT_NE(window->statusView(), nullptr);
  EXPECT_EQ(window->resultText(), "");
  run.set(Status::generating, "Second");
  ASSERT_NE(window->resultView(), nullptr);
  EXPECT_EQ(window->resultView()->displayedText(), "Second");
}

TEST_F(GenerationWindowTest, PiecesShowOncePerFrameAndAStatusShowsAtOnce) {
  auto window = makeWindow(false);
  run.set(Status::generating, "First");
  ASSERT_NE(window->resultView(), nullptr);
  EXPECT_EQ(window->resultView()->displayedText(), "First");

  // A burst of pieces with no frame in between (the event loop does not run) shows at most its
  // first piece at once, when the last shown one is a frame or more ago, and then waits for the
  // frame: however slow the machine, the burst is never shown piece by piece.
  std::string text = "First piece";
  run.set(Status::generating, text);
  ASSERT_TRUE(test::processUntil(
      [&] { return window->resultView()->displayedText().toStdString() == text; }, 1000));
  // `displayed` records each distinct text seen while 50 pieces arrive without the event loop
  // running.
  const std::string shown = text;
  std::vector<std::string> displayed{shown};
  for (int i = 0; i < 50; ++i) {
    text += " piece";
    run.set(Status::generating, text);
    const std::string now = window->resultView()->displayedText().toStdString();
    if (now != displayed.back()) {
      displayed.push_back(now);
    }
  }
  // At most one change is seen during the burst, on top of the text that was already shown.
  EXPECT_LE(displayed.size(), 2u);
  // The newest text is still held back for the next frame, and `processUntil` below lets it
  // through.
  EXPECT_NE(displayed.back(), text);
  ASSERT_TRUE(test::processUntil(
      [&] { return window->resultView()->displayedText().toStdString() == text; }, 1000));
  EXPECT_EQ(window->resultText(), text);

  // The end of the run does not wait: the pieces before it show with it.
  text += " last.";
  // The final text is set and then completed back to back. It shows at once, with the button row,
  // without waiting for a frame.
  run.set(Status::generating, text);
  run.set(Status::completed, text);
  EXPECT_EQ(window->resultView()->displayedText().toStdString(), text);
  EXPECT_EQ(window->resultText(), text);
  EXPECT_TRUE(window->resultView()->showsButtonRow());
}

// The window must close before it writes to the pasteboard. The log shows "close" first, then
// "pasteboard:" with the answer.
TEST_F(GenerationWindowTest, CopyClosesFirstThenWritesTheResult) {
  auto window = makeWindow(false);
  run.set(Status::completed, "The answer");
  window->resultView()->copyButton()->click();
  EXPECT_EQ(log, (std::vector<std::string>{"close", "pasteboard:The answer"}));
}

TEST_F(GenerationWindowTest, CopyWithoutAWriterUsesTheClipboard) {
  QGuiApplication::clipboard()->setText("old contents");
  // With an empty Callbacks there is no pasteboard writer, so copying goes to the system
  // clipboard, replacing "old contents".
  GenerationWindowView window(&run, false, {});
  run.set(Status::completed, "Copied answer");
  window.copyAction();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Copied answer");
}

// Only "close" is logged, because inserting goes to the run, which records the text it was given.
TEST_F(GenerationWindowTest, InsertClosesFirstThenInsertsTheResultAsItStood) {
  auto window = makeWindow(false);
  run.set(Status::completed, "Insert me");
  window->resultView()->insertButton()->click();
  EXPECT_EQ(log, (std::vector<std::string>{"close"}));
  EXPECT_EQ(run.insertedTexts, (std::vector<std::string>{"Insert me"}));
}

TEST_F(GenerationWindowTest, InsertSurvivesACloseThatDropsTheWindow) {
  // The window manager's close may delete the window's panel, and the view with it, at once.
  GenerationWindowView* doomed = nullptr;
  // The first callback deletes the view itself, so insertAction runs its close on a window that no
  // longer exists. The insert must still reach the run with the text as it stood.
  doomed = new GenerationWindowView(&run, false, {[&doomed] { delete doomed; }, nullptr, nullptr});
  run.set(Status::completed, "Still inserted");
  doomed->insertAction();
  EXPECT_EQ(run.insertedTexts, (std::vector<std::string>{"Still inserted"}));
}

TEST_F(GenerationWindowTest, ShortcutsWorkWhileTheInstructionFieldHasTheKeys) {
  auto window = makeWindow(true);
  window->show();
  window->activateWindow();
  QTextEdit* editor = window->inputField()->editor();
  ASSERT_TRUE(test::processUntil([&] { return editor->hasFocus(); }));
  run.set(Status::completed, "Ready");
  QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
  // Ctrl+Shift+C copies (close, then write) and Ctrl+Return inserts (close). Both are handled
  // while the focus is in the editor.
  EXPECT_EQ(log, (std::vector<std::string>{"close", "pasteboard:Ready", "close"}));
  EXPECT_EQ(run.insertedTexts, (std::vector<std::string>{"Ready"}));
  // Neither key reached the field, and nothing started a run.
  EXPECT_EQ(window->userInput(), "");
  EXPECT_TRUE(run.userInputs.empty());
}

TEST_F(GenerationWindowTest, EscapeEmptiesResetsAndHidesEverything) {
  auto window = makeWindow(true);
  window->inputField()->setText("draft");
  run.set(Status::completed, "Answer");
  QTest::keyClick(window->inputField()->editor(), Qt::Key_Escape);
  EXPECT_EQ(window->userInput(), "");
  // `resetCalls` is checked with GE, not EQ, because Escape may reset the run more than once.
  EXPECT_GE(run.resetCalls, 1);
  EXPECT_EQ(run.generationStatus(), Status::notStarted);
  EXPECT_EQ(window->resultView(), nullptr);
  EXPECT_EQ(std::count(log.begin(), log.end(), "hideAll"), 2);  // the field's, then the window's
}

// Hiding the window clears the draft and resets the run exactly once.
TEST_F(GenerationWindowTest, DisappearingEmptiesTheInstructionAndResetsTheRun) {
  auto window = makeWindow(true);
  window->show();
  window->inputField()->setText("draft");
  run.set(Status::completed, "Answer");
  window->hide();
  EXPECT_EQ(window->userInput(), "");
  EXPECT_EQ(run.resetCalls, 1);
  EXPECT_EQ(run.generatedText(), "");
}

// Shift+Return goes into the editor as a newline at the cursor and hands nothing to the run.
TEST_F(GenerationWindowTest, ShiftReturnStartsANewLineInsteadOfRunning) {
  auto window = makeWindow(true);
  window->inputField()->setText("line one");
  window->inputField()->editor()->moveCursor(QTextCursor::End);
  QTest::keyClick(window->inputField()->editor(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(window->userInput(), "line one\n");
  EXPECT_TRUE(run.userInputs.empty());
}

// The run is destroyed before the window's actions are called. The test passes if running,
// inserting, resetting and a settled event loop neither crash nor hang.
TEST_F(GenerationWindowTest, TheWindowOutlivesItsRun) {
  auto gone = std::make_unique<FakeGenerationRun>();
  GenerationWindowView window(gone.get(), true, {});
  gone->set(Status::completed, "text");
  gone.reset();
  window.runAction();
  window.insertAction();
  window.resetAction();
  test::settle();
  SUCCEED();
}

}  // namespace
}  // namespace penwhisk
