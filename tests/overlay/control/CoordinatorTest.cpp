/*
 * Exercises the action execution coordinator through the shared fixture. It checks which executor
 * and panel a picked action leads to, depending on the preview setting, whether the action
 * generates text, and what input it takes. Runs are steered by answering or ending the held model
 * streams, by delivering global key events, and by acting on the generation and input views. The
 * checks cover what ends up inserted or on the pasteboard, which panels stay visible and where.
 * They also check whether a stream is released when its run is cancelled, replaced or hidden, or
 * when the application quits.
 */
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "ControlFixture.h"
#include "overlay/views/ActionListWindowView.h"
#include "overlay/views/GenerationWindowView.h"
#include "overlay/views/InputView.h"
#include "overlay/views/NoticeView.h"

namespace penwhisk {
namespace {

class CoordinatorTest : public test::ControlTest {
 protected:
  // Reaching the coordinator through `ctl()` builds the controller and the window manager on first
  // use.
  ActionExecutionCoordinator& coordinator() { return ctl().actionExecutionCoordinator(); }
  InputView* inputView() {
    // Null until the window manager has made an input window, so tests can probe for it without
    // forcing one into existence.
    return wm().inputWindow() != nullptr
               ? qobject_cast<InputView*>(wm().inputWindow()->hostingView())
               : nullptr;
  }
  void submitInput(const std::string& text) {
    InputView* view = inputView();
    // A failed assertion returns from this helper only; the calling test keeps running and fails
    // on its next check.
    ASSERT_NE(view, nullptr);
    view->field()->setText(QString::fromStdString(text));
    // Emitting the field's return signal submits the text as pressing Return would, without
    // synthesizing a key event.
    QMetaObject::invokeMethod(view->field(), "returnPressed");
  }
  GenerationWindowView* generationView() {
    return wm().generationWindow() != nullptr
               ? qobject_cast<GenerationWindowView*>(wm().generationWindow()->hostingView())
               : nullptr;
  }
  /// A direct run of a rewrite action on a selection, its request made.
  void startDirectRun() {
    // Preview off sends a rewrite of a selection down the direct road. The helper returns once the
    // model has been asked, so `producers.back()` is this run's stream.
    settings->setIsGenerationPreviewEnabled(false);
    snapshot = textSnapshot("a long sentence");
    coordinator().executeAction(action("Concise", true), wm());
    ASSERT_TRUE(runUntil([&] { return !model.producers.empty(); }));
  }
  static GlobalEvent keyDown(std::uint16_t keyCode) {
    GlobalEvent event;
    event.type = GlobalEvent::keyDown;
    event.keyCode = keyCode;
    return event;
  }
  /// Answers the latest request with `answer` and ends it.
  void answer(const std::string& text) {
    // Waits for a request first, since some flows ask the model only after posted work runs.
    ASSERT_TRUE(runUntil([&] { return !model.producers.empty(); }));
    model.producers.back().yield(text);
    model.producers.back().finish();
  }
};

TEST_F(CoordinatorTest, PickedActionFollowsThePreviewSettingAndTheAction) {
  enum class Road { previewWindow, previewWindowWithInput, runAtOnce, inputPanel, directRun };
  struct Case {
    bool preview;
    bool generatesText;
    ActionInputType inputType;
    Road road;
  };
  // Preview with a generating action opens the generation window, asking for input only for
  // user-input actions. Preview with a non-generating action runs at once. Without preview, any
  // user-input action first opens the input panel, and only a generating selection action runs
  // directly.
  const Case cases[] = {
      {true, true, ActionInputType::textSelection, Road::previewWindow},
      {true, true, ActionInputType::userInput, Road::previewWindowWithInput},
      {true, false, ActionInputType::userInput, Road::runAtOnce},
      {false, true, ActionInputType::userInput, Road::inputPanel},
      {false, false, ActionInputType::userInput, Road::inputPanel},
      {false, true, ActionInputType::textSelection, Road::directRun},
  };
  snapshot = textSnapshot("word");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "preview " << c.preview << " generates " << c.generatesText
                                    << " input " << static_cast<int>(c.inputType));
    // Each case starts from hidden panels, so the visible set reflects only this pick.
    wm().hideAllWindows();
    settings->setIsGenerationPreviewEnabled(c.preview);
    const int snapshotsBefore = snapshotCount;
    coordinator().executeAction(action("Concise", c.generatesText, c.inputType), wm());
    EXPECT_EQ(snapshotCount, snapshotsBefore + 1);  // a fresh snapshot
    const std::shared_ptr<ActionExecutor> executor = coordinator().currentExecutor();
    switch (c.road) {
      case Road::previewWindow:
      case Road::previewWindowWithInput: {
        ASSERT_NE(dynamic_cast<PreviewActionExecutor*>(executor.get()), nullptr);
        ASSERT_NE(wm().generationWindow(), nullptr);
        // Exactly one panel is expected on each road, compared as a whole vector.
        EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generationWindow()});
        auto* view = qobject_cast<GenerationWindowView*>(wm().generationWindow()->hostingView());
        EXPECT_EQ(view->requiresUserInput(), c.road == Road::previewWindowWithInput);
        break;
      }
      case Road::runAtOnce:
        ASSERT_NE(dynamic_cast<NonGenerativeActionExecutor*>(executor.get()), nullptr);
        EXPECT_TRUE(visiblePanels().empty());
        break;
      case Road::inputPanel:
        EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().inputWindow()});
        break;
      case Road::directRun:
        ASSERT_NE(dynamic_cast<DirectActionExecutor*>(executor.get()), nullptr);
        EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generatingStatusWindow()});
        break;
    }
  }
}

TEST_F(CoordinatorTest, NoSnapshotDropsThePickAndSaysSoAtThePointer) {
  // `snapshot` is still nullopt here, so the coordinator has nothing to act on.
  coordinator().executeAction(action("Concise", true), wm());
  EXPECT_EQ(coordinator().currentExecutor(), nullptr);
  EXPECT_TRUE(visiblePanels().empty());
  AnimatedPanel* notice = wm().noticeWindow();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  // The notice sits 4 points right of the pointer: {254, 450} for the default {250, 450}.
  EXPECT_EQ(topLeft(notice), (Point{mouse.x + 4, mouse.y}));
  auto* view = qobject_cast<NoticeView*>(notice->hostingView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->message().toStdString(), ActionExecutionCoordinator::kNoCaretNotice);
  EXPECT_EQ(view->accessibleName(), view->message());

  // It goes with the next hide, or by itself after a while.
  wm().hideAllWindows();
  EXPECT_FALSE(notice->isVisible());
  // With still no snapshot, the shortcut brings the notice back, and the fake clock alone then
  // takes it away.
  coordinator().handleCursorMenuShortcut(wm());
  EXPECT_TRUE(notice->isVisible());
  scheduler.advance(WindowManager::kNoticeDuration);
  EXPECT_FALSE(notice->isVisible());
}

TEST_F(CoordinatorTest, NothingIsSaidWhenOurOwnWindowIsInFront) {
  // Makes the test process itself frontmost, which suppresses the notice entirely: no notice
  // window is even created.
  workspace.launch(QCoreApplication::applicationPid(), "penwhisk");
  workspace.frontmostPid = QCoreApplication::applicationPid();
  coordinator().handleCursorMenuShortcut(wm());
  coordinator().executeAction(action("Concise", true), wm());
  EXPECT_EQ(wm().noticeWindow(), nullptr);
  EXPECT_TRUE(visiblePanels().empty());
}

TEST_F(CoordinatorTest, DirectRunShowsTheIndicatorUntilTheAnswerIsInserted) {
  settings->setIsGenerationPreviewEnabled(false);
  snapshot = textSnapshot("a long sentence");
  coordinator().executeAction(action("Concise", true), wm());
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generatingStatusWindow()});
  // The indicator sits 4 points right of the default caret {300, 500}.
  EXPECT_EQ(topLeft(wm().generatingStatusWindow()), (Point{304, 500}));
  answer("Short.");
  // The indicator may still be up when the text goes in; it only has to go away afterwards.
  ASSERT_TRUE(runUntil([&] { return !insertions.empty(); }));
  EXPECT_EQ(insertions, std::vector<std::string>{"Short."});
  ASSERT_TRUE(runUntil([&] { return visiblePanels().empty(); }));
}

TEST_F(CoordinatorTest, FailedDirectRunShowsItsErrorInTheGenerationWindow) {
  struct Case {
    const char* what;
    ProviderError error;
  };
  // One error from the provider's HTTP layer and one from the transport, each expected to land in
  // the same failed state.
  const Case cases[] = {
      {"HTTP 401", LLMError::openAIError("HTTP Error: 401")},
      {"connection closed mid-stream",
       ProviderError::transport(18, "transfer closed with outstanding read data remaining")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that `startDirectRun` waits for this case's request and `back()` is its stream.
    model.producers.clear();
    startDirectRun();
    // Part of an answer arrives before the failure; the checks below show that it is not inserted.
    model.producers.back().yield("half an ");
    model.producers.back().finish(c.error);
    ASSERT_TRUE(runUntil([&] { return generationView() != nullptr; }));
    EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generationWindow()});
    EXPECT_EQ(topLeft(wm().generationWindow()).x, 304);  // at the caret
    EXPECT_TRUE(insertions.empty());
    // The failed direct run is replaced by a preview executor carrying the same failure, and its
    // view prints the error.
    auto* shown = dynamic_cast<PreviewActionExecutor*>(coordinator().currentExecutor().get());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->generationStatus(), GenerationStatus::failed(c.error));
    ASSERT_NE(generationView()->resultView(), nullptr);
    EXPECT_EQ(generationView()->resultView()->errorLine().toStdString(),
              "Error: " + c.error.description());
    // Closing the window and settling returns the next case to a state with no generation window.
    wm().closeGenerationWindow();
    test::settle();
  }
}

TEST_F(CoordinatorTest, EscapeCancelsADirectRunAndNothingIsPasted) {
  startDirectRun();
  // Held weakly so the test does not keep the run alive; it is locked below to read the cancelled
  // status.
  const std::weak_ptr<ActionExecutor> run = coordinator().currentExecutor();
  model.producers.back().yield("Short");
  // Escape releases the stream at once, before any more of the answer comes.
  events.deliver(keyDown(CursorOverlayController::kEscapeKeyCode));
  EXPECT_FALSE(model.producers.back().isConsumed()) << "the stream was not let go of";
  EXPECT_TRUE(visiblePanels().empty());
  EXPECT_EQ(run.lock()->generationStatus(),
            GenerationStatus::failed(ActionExecutor::cancelledError()));

  // Anything the model sends after the cancel must go nowhere: it is neither inserted nor shown.
  model.producers.back().yield(" answer.");
  model.producers.back().finish();
  scheduler.runPending();
  test::settle();
  EXPECT_TRUE(insertions.empty());
  EXPECT_TRUE(visiblePanels().empty()) << "a cancelled run showed a window";
}

TEST_F(CoordinatorTest, TypingDuringADirectRunOffersTheAnswerInsteadOfPastingIt) {
  startDirectRun();
  events.deliver(keyDown(0));                        // "a"
  EXPECT_TRUE(visiblePanels().empty());              // the key hid the indicator, as any key does
  EXPECT_TRUE(model.producers.back().isConsumed());  // the run goes on
  answer("Short.");
  // Once the user has typed, the finished answer is held in the generation window rather than
  // inserted where the caret now is.
  ASSERT_TRUE(runUntil([&] {
    return generationView() != nullptr && generationView()->resultText() == "Short.";
  })) << "the answer is not offered";
  EXPECT_TRUE(insertions.empty()) << "the answer was pasted into the user's typing";
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generationWindow()});
  EXPECT_NE(generationView()->resultView(), nullptr);

  // The user's explicit insert is the only way the answer goes in.
  generationView()->insertAction();
  ASSERT_TRUE(runUntil([&] { return !insertions.empty(); }));
  EXPECT_EQ(insertions, std::vector<std::string>{"Short."});
}

TEST_F(CoordinatorTest, EmptyDirectAnswerChangesNothing) {
  startDirectRun();
  // The stream ends without any text.
  model.producers.back().finish();
  ASSERT_TRUE(runUntil([&] { return visiblePanels().empty(); }));
  test::settle();
  EXPECT_TRUE(insertions.empty());
  EXPECT_EQ(wm().generationWindow(), nullptr);
  // An empty answer still counts as completed, not failed, and no window offers it.
  EXPECT_EQ(coordinator().currentExecutor()->generationStatus().kind(),
            GenerationStatus::Kind::completed);
}

TEST_F(CoordinatorTest, AnswerThatCouldNotBePastedWaitsInTheGenerationWindow) {
  // Both ways of inserting are covered: automatically at the end of a direct run, and from the
  // preview's insert button.
  for (const bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "Insert from the preview" : "direct run");
    wm().hideAllWindows();
    insertions.clear();
    model.producers.clear();
    // The pasteboard holds the user's own text with a cleared history, so any write during the
    // failed insertion would show up in `history`.
    pasteboard.clearContents();
    pasteboard.setString("the user's own");
    pasteboard.history.clear();
    insertionOutcome = InsertionOutcome::notInserted;  // the target has lost the focus
    settings->setIsGenerationPreviewEnabled(preview);
    snapshot = textSnapshot("a long sentence");
    coordinator().executeAction(action("Concise", true), wm());
    answer("Short.");
    if (preview) {
      ASSERT_TRUE(runUntil([&] { return generationView()->resultText() == "Short."; }));
      generationView()->insertAction();
    }
    // The single attempt is recorded even though it reports not inserted; the answer must then be
    // on offer in the generation window.
    ASSERT_TRUE(runUntil([&] {
      return insertions.size() == 1 && generationView() != nullptr &&
             generationView()->resultText() == "Short.";
    })) << "the answer is not offered";
    EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generationWindow()});
    auto* offered = dynamic_cast<PreviewActionExecutor*>(coordinator().currentExecutor().get());
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->generationStatus().kind(), GenerationStatus::Kind::completed);
    EXPECT_FALSE(generationView()->requiresUserInput());
    EXPECT_NE(generationView()->resultView(), nullptr);
    EXPECT_TRUE(pasteboard.history.empty()) << "the user's pasteboard was touched";

    // Copying is the way out for an answer that could not be pasted: it writes the text and closes
    // the window.
    generationView()->copyAction();
    EXPECT_EQ(pasteboard.string(), std::optional<std::string>("Short."));
    EXPECT_EQ(wm().generationWindow(), nullptr);
  }
}

TEST_F(CoordinatorTest, CopyActionHidesEverythingAndCopiesTheSelection) {
  snapshot = textSnapshot("copied words");
  // A visible action button, so the check below shows that the copy action hid it.
  wm().showActionButton({500, 300}, [] {});
  Action copy = action("Copy", false);
  coordinator().executeAction(copy, wm());
  ASSERT_TRUE(
      runUntil([&] { return pasteboard.string() == std::optional<std::string>("copied words"); }));
  EXPECT_TRUE(visiblePanels().empty());
}

TEST_F(CoordinatorTest, ComposeWithPreviewWaitsForTheInstruction) {
  const CursorInfo info = textSnapshot("");
  // `startCompose` takes the snapshot it is given, unlike `executeAction`, which reads a fresh
  // one.
  coordinator().startCompose(info, wm());
  EXPECT_EQ(snapshotCount, 0);  // the given snapshot, no fresh one
  ASSERT_NE(wm().generationWindow(), nullptr);
  // The compose window starts at 400 by 80.
  EXPECT_EQ(wm().generationWindow()->frame().size, (Size{400, 80}));
  // Even after posted work and settling, no prompt is sent: the preview waits for the user's
  // instruction.
  scheduler.runPending();
  test::settle();
  EXPECT_TRUE(model.prompts.empty());
  EXPECT_NE(dynamic_cast<PreviewActionExecutor*>(coordinator().currentExecutor().get()), nullptr);
}

TEST_F(CoordinatorTest, ComposeWithoutPreviewTakesTheInstructionThenRunsDirect) {
  settings->setIsGenerationPreviewEnabled(false);
  const CursorInfo info = textSnapshot("");
  coordinator().startCompose(info, wm());
  // Without preview the instruction is asked for first, and no executor exists until it is given.
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().inputWindow()});
  EXPECT_EQ(coordinator().currentExecutor(), nullptr);

  submitInput("a haiku about tea");
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generatingStatusWindow()});
  auto* direct = dynamic_cast<DirectActionExecutor*>(coordinator().currentExecutor().get());
  ASSERT_NE(direct, nullptr);
  // The submitted text becomes the direct executor's user input.
  EXPECT_EQ(direct->userInput(), std::optional<std::string>("a haiku about tea"));
  answer("Green leaves.");
  ASSERT_TRUE(runUntil([&] { return !insertions.empty() && visiblePanels().empty(); }));
  EXPECT_EQ(insertions, std::vector<std::string>{"Green leaves."});
}

TEST_F(CoordinatorTest, ShortcutWithSelectionOpensTheListAtTheCaret) {
  settings->setAppBlacklist({"org.example.editor"});  // the shortcut ignores the blacklist
  snapshot = textSnapshot("word", Point{600, 400});
  coordinator().handleCursorMenuShortcut(wm());
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().actionListWindow()});
  // The list opens at the caret, not the pointer: {604, 400} from the caret {600, 400}.
  EXPECT_EQ(topLeft(wm().actionListWindow()), (Point{604, 400}));
  auto* list = qobject_cast<ActionListWindowView*>(wm().actionListWindow()->hostingView());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->availableActions().size(), settings->rewriteActions().size());

  // A pick runs on a fresh snapshot, from a main-thread task.
  const int before = snapshotCount;
  // The click only posts the pick; no snapshot is taken until the scheduler runs it.
  QTest::mouseClick(list->row(3), Qt::LeftButton);
  EXPECT_EQ(snapshotCount, before);
  scheduler.runPending();
  EXPECT_EQ(snapshotCount, before + 1);
  auto* run = dynamic_cast<PreviewActionExecutor*>(coordinator().currentExecutor().get());
  ASSERT_NE(run, nullptr);
  // The fourth listed action, at index 3, is the one that runs.
  EXPECT_EQ(run->action().name, list->availableActions()[3].name);
}

TEST_F(CoordinatorTest, ShortcutWithoutSelectionComposesOnAFreshSnapshot) {
  snapshot = textSnapshot("");
  coordinator().handleCursorMenuShortcut(wm());
  // Nothing is shown until the posted task runs.
  EXPECT_TRUE(visiblePanels().empty());
  scheduler.runPending();
  // Two reads: one by the shortcut, which finds nothing selected, and one when the posted compose
  // task runs.
  EXPECT_EQ(snapshotCount, 2);
  ASSERT_NE(wm().generationWindow(), nullptr);
  EXPECT_EQ(coordinator().currentExecutor()->action().name, settings->composeAction().name);
  EXPECT_TRUE(keys.events.empty());  // no Backspace taps
}

TEST_F(CoordinatorTest, ShortcutNeedsPermissionAndACaretPoint) {
  // A selection without a caret point shows nothing and starts no run, even after posted work.
  snapshot = textSnapshot("word", std::nullopt);
  coordinator().handleCursorMenuShortcut(wm());
  scheduler.runPending();
  EXPECT_TRUE(visiblePanels().empty());
  EXPECT_EQ(coordinator().currentExecutor(), nullptr);

  snapshot = textSnapshot("word");
  // Without permission, the shortcut returns before reading any snapshot.
  permission->setHasAccessibilityPermission(false);
  const int before = snapshotCount;
  coordinator().handleCursorMenuShortcut(wm());
  EXPECT_EQ(snapshotCount, before);
  EXPECT_TRUE(visiblePanels().empty());
}

TEST_F(CoordinatorTest, NewRunCancelsTheOneItReplaces) {
  // Each mode starts one run, feeds it a little, then starts another before the first has
  // finished.
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "direct");
    settings->setIsGenerationPreviewEnabled(preview);
    model.producers.clear();
    insertions.clear();
    snapshot = textSnapshot("word");
    coordinator().executeAction(action("Concise", true), wm());
    ASSERT_TRUE(runUntil([&] { return model.producers.size() == 1; }));
    std::weak_ptr<ActionExecutor> first = coordinator().currentExecutor();
    model.producers[0].yield("old ");

    coordinator().executeAction(action("Friendly", true), wm());
    EXPECT_NE(coordinator().currentExecutor(), first.lock());
    EXPECT_FALSE(model.producers[0].isConsumed()) << "the replaced run's stream was kept";
    ASSERT_TRUE(runUntil([&] { return model.producers.size() == 2; }));
    // The replaced run's late text and its end must not reach the window or the insertions; only
    // "new" may.
    model.producers[0].yield("pieces");
    model.producers[0].finish();
    model.producers[1].yield("new");
    model.producers[1].finish();
    if (preview) {
      ASSERT_TRUE(runUntil([&] { return generationView()->resultText() == "new"; }));
    } else {
      ASSERT_TRUE(runUntil([&] { return !insertions.empty(); }));
      test::settle();
      EXPECT_EQ(insertions, std::vector<std::string>{"new"});
    }
  }
}

TEST_F(CoordinatorTest, QuittingLetsGoOfTheRunUnderWay) {
  startDirectRun();
  // Quits the loop from within it once it starts running.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();  // announces that the application is about to quit, then returns
  // The direct run's stream is released when the application is about to quit.
  EXPECT_FALSE(model.producers.back().isConsumed());
}

TEST_F(CoordinatorTest, HidingThePreviewLetsGoOfItsStream) {
  snapshot = textSnapshot("word");
  coordinator().executeAction(action("Concise", true), wm());
  ASSERT_TRUE(runUntil([&] { return model.producers.size() == 1; }));
  model.producers[0].yield("so far");
  ASSERT_TRUE(runUntil([&] { return generationView()->resultText() == "so far"; }));
  events.deliver(keyDown(0));  // a key in another application hides every panel
  // Hiding the preview released its stream, though the model was still sending.
  EXPECT_FALSE(model.producers[0].isConsumed());
}

}  // namespace
}  // namespace penwhisk
