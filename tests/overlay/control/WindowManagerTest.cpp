/*
 * Tests the window manager's panels against the control fixture's fakes: a scheduler that runs or
 * advances pending work, a workspace that records and may refuse activations, a model whose
 * producers stream text, and a screen list the test can change. The tests cover panel sizes and
 * placement, which panel stays visible, when panels are reused or destroyed, how Escape and Return
 * are handled, and how an insert or a submitted instruction waits for the focus to go back to the
 * snapshot's application. `chooseLoadingLocalModel` sends generation through a real `LLMManager`
 * whose fake provider holds its load. Tests that call it must then use `requestMade` before
 * driving the load, so the run is already waiting on the manager.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "ControlFixture.h"
#include "FakeProvider.h"
#include "llm/LLMManager.h"
#include "overlay/control/FocusReturn.h"
#include "overlay/views/GenerationWindowView.h"
#include "overlay/views/InputView.h"

namespace penwhisk {
namespace {

class WindowManagerTest : public test::ControlTest {
 protected:
  std::shared_ptr<PreviewActionExecutor> previewExecutor(const CursorInfo& info,
                                                         bool needsInput = false) {
    // A Concise action; with `needsInput` it is a user-input action, so its run waits for an
    // instruction instead of starting at once.
    return services.makePreviewExecutor(
        action("Concise", true,
               needsInput ? ActionInputType::userInput : ActionInputType::textSelection),
        info);
  }
  GenerationWindowView* generationView() {
    // Null while no generation window exists, such as before the first show or after a close.
    return wm().generationWindow() != nullptr
               ? qobject_cast<GenerationWindowView*>(wm().generationWindow()->hostingView())
               : nullptr;
  }
  QString statusText() {
    // Returns an empty string while the view or its status part is missing, so `runUntil` checks
    // simply fail until the part exists.
    GenerationWindowView* view = generationView();
    return view != nullptr && view->statusView() != nullptr ? view->statusView()->statusText()
                                                            : QString();
  }
  QString errorLine() {
    // Empty while there is no result view, which is the case until a result or an error reaches
    // the window.
    GenerationWindowView* view = generationView();
    return view != nullptr && view->resultView() != nullptr ? view->resultView()->errorLine()
                                                            : QString();
  }

  /// The local back end chosen and still loading, as just after start: the manager's load of
  /// `loading` stays under way until the test ends it. Requests go through the manager.
  void chooseLoadingLocalModel(std::optional<ProviderError> loadError = std::nullopt) {
    settings->setSelectedProviderType(LLMProviderPreference::local);
    // The factory's provider holds its load and fails with `loadError` when one is given.
    // `loading` points at the provider; the manager holds its only shared owner, so the pointer
    // stays good while `llm` lives.
    llm = std::make_unique<LLMManager>(
        *settings,
        [this, loadError](LLMProviderPreference choice, SettingsManager&, ModelDownload) {
          auto provider = std::make_shared<test::FakeProvider>(choice, "");
          provider->holdLoad = true;
          provider->loadError = loadError;
          loading = provider.get();
          return provider;
        });
    // Generation goes through the manager, and each call is counted in `requests`.
    environment.generateStream = [this](const std::string& system, const std::string& user) {
      ++requests;
      return llm->generateStream(system, user);
    };
    services.llm = llm.get();
    // The manager starts loading as soon as it is made; waiting for exactly one load makes sure
    // the later steps drive that load.
    ASSERT_TRUE(runUntil([&] { return loading->loads == 1; }));
  }

  /// Waits until the run's request has reached the manager (and waits there for the model).
  bool requestMade() {
    const bool made = runUntil([&] { return requests == 1; });
    // Settling after the count lets the request's own handling reach the manager before the test
    // looks at the status.
    test::settle();
    return made;
  }

  std::unique_ptr<LLMManager> llm;
  test::FakeProvider* loading = nullptr;
  int requests = 0;
};

// The four small panels exist from the start at fixed sizes; the generation and input panels are
// made only when first shown, and no button position is recorded yet.
TEST_F(WindowManagerTest, StartsWithFourHiddenPanelsOfTheirSizes) {
  EXPECT_TRUE(visiblePanels().empty());
  EXPECT_EQ(wm().actionBarWindow()->frame().size, (Size{300, 40}));
  EXPECT_EQ(wm().actionButtonWindow()->frame().size, (Size{40, 40}));
  EXPECT_EQ(wm().actionListWindow()->frame().size, (Size{200, 300}));
  EXPECT_EQ(wm().generatingStatusWindow()->frame().size, (Size{150, 40}));
  EXPECT_EQ(wm().generationWindow(), nullptr);
  EXPECT_EQ(wm().inputWindow(), nullptr);
  EXPECT_FALSE(wm().actionButtonPosition());
}

TEST_F(WindowManagerTest, ButtonHangsBelowAndRightOfItsPointAndBecomesTheFallbackAnchor) {
  int taps = 0;
  wm().showActionButton({500, 300}, [&taps] { ++taps; });
  // The panel's top-left sits 4 points right of the anchor at the anchor's height; the anchor
  // itself is kept as the button position.
  EXPECT_EQ(topLeft(wm().actionButtonWindow()), (Point{504, 300}));
  EXPECT_EQ(wm().actionButtonPosition(), (Point{500, 300}));
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().actionButtonWindow()});

  // A snapshot without a caret point opens the generation window at the button's point.
  CursorInfo noCaret = textSnapshot("word", std::nullopt);
  wm().showGenerationWindow(noCaret, previewExecutor(noCaret), false);
  ASSERT_NE(wm().generationWindow(), nullptr);
  EXPECT_EQ(topLeft(wm().generationWindow()), (Point{504, 300}));
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generationWindow()});
}

TEST_F(WindowManagerTest, WithoutCaretOrButtonTheBarOriginAnchorsCaretPanelsButNotTheList) {
  // No caret and no button: the bar's origin {200, 600} becomes the anchor, and the status panel
  // lands at {204, 600}, 4 points to the right.
  wm().actionBarWindow()->setFrameOrigin({200, 600});
  wm().showGeneratingStatus(textSnapshot("", std::nullopt));
  EXPECT_EQ(topLeft(wm().generatingStatusWindow()), (Point{204, 600}));
  EXPECT_EQ(wm().generatingStatusWindow()->frame().size, (Size{150, 40}));

  // The list uses only the caret and the button point: nothing is shown, nothing hidden.
  wm().showActionList(textSnapshot("word", std::nullopt), {action("Concise", true)},
                      [](const Action&, const CursorInfo&) {});
  // Nothing shown and nothing hidden: the status panel is still the only visible panel.
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generatingStatusWindow()});
  wm().showActionList(std::nullopt, {}, [](const Action&, const CursorInfo&) {});
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{wm().generatingStatusWindow()});
}

TEST_F(WindowManagerTest, PanelsHangWhereTheyFitAndStayWhollyOnTheirScreen) {
  // A second screen to the right of the first, 1280 wide, whose visible frame stops at 1000.
  screens.push_back({Rect(1440, 0, 1280, 1024), Rect(1440, 0, 1280, 1000)});
  struct Case {
    Point anchor;
    Point origin;  // of the 40 x 40 button panel
  };
  // Origins are bottom-left based, so "below" means a lower y. At anchor {500, 300} the 40-high
  // panel's origin is 300 - 40 = 260. At x 1430 the right edge would pass 1440, so the origin is
  // pulled in to 1440 - 40 = 1400. On the second screen 2700 is pulled to 1440 + 1280 - 40 = 2680
  // and 1020 to 1000 - 40 = 960.
  const Case cases[] = {
      {{500, 300}, {504, 260}},     // fits below
      {{1430, 300}, {1400, 260}},   // right edge pulled in to maxX
      {{-50, 300}, {0, 260}},       // pushed right to minX
      {{500, 20}, {504, 20}},       // no room below: above the anchor
      {{500, 890}, {504, 835}},     // anchor above the visible frame: the top comes down to maxY
      {{500, 899}, {504, 835}},     // the same just under the screen's top
      {{2000, 700}, {2004, 660}},   // on the second screen
      {{2700, 1020}, {2680, 960}},  // second screen, pulled left and down into its visible frame
  };
  for (const Case& c : cases) {
    wm().showActionButton(c.anchor, [] {});
    EXPECT_EQ(wm().actionButtonWindow()->frame().origin, c.origin)
        << describe(c.anchor) << " placed at "
        << describe(wm().actionButtonWindow()->frame().origin);
  }
  // An origin above the visible frame comes down until the whole panel is inside.
  screens = {{Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875)}};
  wm().actionButtonWindow()->setFrameOriginWithinScreen({500, 880});
  EXPECT_EQ(wm().actionButtonWindow()->frame().origin, (Point{500, 835}));
}

TEST_F(WindowManagerTest, BarAndListTakeTheirViewsSizeAndShowOneAtATime) {
  const CursorInfo info = textSnapshot("word");
  std::vector<std::string> picked;
  const PerformAction perform = [&picked](const Action& a, const CursorInfo&) {
    picked.push_back(a.name);
  };
  wm().showActionBar({action("Friendly", true), action("Concise", true)}, info, perform,
                     {300, 500});
  AnimatedPanel* bar = wm().actionBarWindow();
  // The bar takes its view's fitting size rather than a fixed one; its anchor {300, 500} puts its
  // top-left at {304, 500}.
  EXPECT_EQ(bar->frame().size, bar->fittingSize());
  EXPECT_EQ(topLeft(bar), (Point{304, 500}));
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{bar});

  wm().showActionList(info, {action("Friendly", true)}, perform);
  AnimatedPanel* list = wm().actionListWindow();
  EXPECT_EQ(list->frame().size, list->fittingSize());
  // Whatever its content, the list stays 200 wide.
  EXPECT_EQ(list->frame().width(), 200);
  EXPECT_EQ(topLeft(list), (Point{304, 500}));
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{list});
  // The list's plain panel never takes the keyboard focus.
  EXPECT_FALSE(list->canBecomeKeyWindow());
}

TEST_F(WindowManagerTest, GenerationWindowRunsAtOnceOnlyWithoutInput) {
  const CursorInfo info = textSnapshot("word");
  auto waiting = previewExecutor(info, true);
  // A run that needs input gets a 400 x 80 window for the instruction field; running the pending
  // work and settling show that no prompt went out and the run has not started.
  wm().showGenerationWindow(info, waiting, true);
  EXPECT_EQ(wm().generationWindow()->frame().size.width, 400);
  EXPECT_EQ(wm().generationWindow()->frame().size.height, 80);
  scheduler.runPending();
  test::settle();
  EXPECT_TRUE(model.prompts.empty());
  EXPECT_EQ(waiting->generationStatus().kind(), GenerationStatus::Kind::notStarted);

  auto running = previewExecutor(info);
  wm().showGenerationWindow(info, running, false);
  // Without input the window is only 40 high and the run starts at once: one prompt reaches the
  // model.
  EXPECT_EQ(wm().generationWindow()->frame().size, (Size{400, 40}));
  ASSERT_TRUE(runUntil([&] { return model.prompts.size() == 1; }));
  EXPECT_EQ(running->generationStatus().kind(), GenerationStatus::Kind::generating);
}

TEST_F(WindowManagerTest, GenerationPanelIsReusedUntilClosed) {
  const CursorInfo info = textSnapshot("word");
  wm().showGenerationWindow(info, previewExecutor(info, true), true);
  KeyboardEnabledPanel* first = wm().generationWindow();
  // Hiding keeps the panel, so the next show gets the same one back.
  wm().hideAllWindows();
  wm().showGenerationWindow(info, previewExecutor(info, true), true);
  EXPECT_EQ(wm().generationWindow(), first);

  QPointer<KeyboardEnabledPanel> closed(first);
  // Closing drops the manager's pointer at once, but the panel is destroyed only once events are
  // processed, which is why the `QPointer` is checked after settling.
  wm().closeGenerationWindow();
  EXPECT_EQ(wm().generationWindow(), nullptr);
  test::settle();
  EXPECT_TRUE(closed.isNull());
  wm().showGenerationWindow(info, previewExecutor(info, true), true);
  ASSERT_NE(wm().generationWindow(), nullptr);
  EXPECT_TRUE(wm().generationWindow()->canBecomeKeyWindow());
}

TEST_F(WindowManagerTest, InputPanelIsMadeOnceAndHidingExceptIt) {
  wm().showActionButton({500, 300}, [] {});
  // Never made: hiding all but it hides every panel.
  wm().hideAllWindows(wm().inputWindow());
  EXPECT_TRUE(visiblePanels().empty());

  std::vector<std::string> submitted;
  wm().showInputWindow(textSnapshot(""), [&](const std::string& t) { submitted.push_back(t); });
  KeyboardEnabledPanel* input = wm().inputWindow();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(topLeft(input), (Point{304, 500}));
  EXPECT_EQ(visiblePanels(), std::vector<AnimatedPanel*>{input});
  // A second show reuses the panel made by the first.
  wm().showInputWindow(textSnapshot(""), [&](const std::string& t) { submitted.push_back(t); });
  EXPECT_EQ(wm().inputWindow(), input);

  auto* view = qobject_cast<InputView*>(input->hostingView());
  ASSERT_NE(view, nullptr);
  view->field()->setText("Write a poem");
  // Invoking the signal by name emits `returnPressed` directly, and the submit callback sees the
  // field's text.
  QMetaObject::invokeMethod(view->field(), "returnPressed");
  EXPECT_EQ(submitted, std::vector<std::string>{"Write a poem"});
}

TEST_F(WindowManagerTest, FocusGoesBackToTheSnapshotsApplicationBeforeInsert) {
  const CursorInfo info = textSnapshot("word");
  auto executor = previewExecutor(info);
  wm().showGenerationWindow(info, executor, false);
  ASSERT_TRUE(runUntil([&] { return model.producers.size() == 1; }));
  model.producers[0].yield("Short.");
  model.producers[0].finish();
  ASSERT_TRUE(runUntil(
      [&] { return executor->generationStatus().kind() == GenerationStatus::Kind::completed; }));
  ASSERT_TRUE(runUntil([&] { return generationView()->resultText() == "Short."; }));

  // Our panel holds the focus now; the activation does not land before the limit.
  workspace.launch(7, "penwhisk");
  workspace.activationLands = false;
  generationView()->insertAction();
  EXPECT_EQ(workspace.activations, std::vector<std::int64_t>{kTargetPid});
  test::settle();
  // The insert waits for the focus, so nothing is inserted before the limit.
  EXPECT_TRUE(insertions.empty());
  // Reaching `kFocusReturnLimit` inserts anyway, and the accepted insert closes the window.
  scheduler.advance(kFocusReturnLimit);
  ASSERT_TRUE(runUntil([&] { return !insertions.empty(); }));
  EXPECT_EQ(insertions, std::vector<std::string>{"Short."});
  EXPECT_EQ(wm().generationWindow(), nullptr);
}

TEST_F(WindowManagerTest, ARunStartedWhileTheModelLoadsShowsTheLoadThenTheAnswer) {
  chooseLoadingLocalModel();
  const CursorInfo info = textSnapshot("word");
  wm().showGenerationWindow(info, previewExecutor(info), false);
  ASSERT_TRUE(requestMade());
  // The run is already waiting in the manager while the provider is still loading, and the window
  // says so.
  EXPECT_EQ(statusText(), "Loading the model\u2026");

  auto progress = std::make_shared<DownloadProgress>();
  // A fraction of 0.4 shows as "40%" in the status line.
  progress->setFractionCompleted(0.4);
  loading->setState(ProviderLoadState::downloading(progress));
  ASSERT_TRUE(runUntil([&] { return statusText() == "Downloading the model: 40%"; }));
  // The fraction moves without a new load state; the window follows it.
  progress->setFractionCompleted(0.6);
  ASSERT_TRUE(runUntil([&] { return statusText() == "Downloading the model: 60%"; }));
  // The prompt list stays empty until the load ends, so the run really waited for the model.
  EXPECT_TRUE(loading->prompts.empty()) << "the request went out before the model was there";

  // Finishing the held load sends the waiting request, and the status changes to "Generating…".
  loading->finishLoad(loading->heldLoad);
  ASSERT_TRUE(runUntil([&] { return loading->producers.size() == 1; }));
  ASSERT_TRUE(runUntil([&] { return statusText() == "Generating\u2026"; }));
  loading->producers[0].yield("Kind words.");
  loading->producers[0].finish();
  ASSERT_TRUE(runUntil([&] {
    return generationView()->resultText() == "Kind words." &&
           generationView()->resultView()->showsButtonRow();
  }));
  // With the whole answer in and its button row showing, the status view is gone.
  EXPECT_EQ(generationView()->statusView(), nullptr);
}

TEST_F(WindowManagerTest, ALoadThatFailsUnderAWaitingRunShowsItsErrorAndEscapeDismisses) {
  chooseLoadingLocalModel(ProviderError("Penwhisk.HubError", 1, "HTTP error 404"));
  const CursorInfo info = textSnapshot("word");
  auto executor = previewExecutor(info);
  wm().showGenerationWindow(info, executor, false);
  ASSERT_TRUE(requestMade());
  EXPECT_EQ(statusText(), "Loading the model\u2026");
  loading->finishLoad(loading->heldLoad);
  // The provider error's message is shown after "Error: "; the prompt list stays empty, since no
  // request went to a model that failed to load.
  ASSERT_TRUE(runUntil([&] { return errorLine() == "Error: HTTP error 404"; }));
  EXPECT_EQ(generationView()->statusView(), nullptr);
  EXPECT_TRUE(loading->prompts.empty());

  // No instruction field takes Escape here: the panel itself does.
  QTest::keyClick(wm().generationWindow(), Qt::Key_Escape);
  EXPECT_TRUE(visiblePanels().empty());
  // Dismissing cancels the run, which goes back to not started.
  ASSERT_TRUE(runUntil(
      [&] { return executor->generationStatus().kind() == GenerationStatus::Kind::notStarted; }));
}

TEST_F(WindowManagerTest, EscapeDismissesEachPanelThatHoldsTheKeys) {
  const CursorInfo info = textSnapshot("word");
  auto executor = previewExecutor(info);
  wm().showGenerationWindow(info, executor, false);
  ASSERT_TRUE(runUntil([&] { return model.producers.size() == 1; }));
  model.producers[0].yield("Some text");
  ASSERT_TRUE(runUntil([&] { return generationView()->resultView() != nullptr; }));
  // The focus in the answer: the key goes up from there.
  QTest::keyClick(generationView()->resultView()->scrollArea(), Qt::Key_Escape);
  EXPECT_TRUE(visiblePanels().empty());
  ASSERT_TRUE(runUntil([&] { return executor->generatedText().empty(); }));

  wm().showInputWindow(textSnapshot(""), [](const std::string&) {});
  auto* input = qobject_cast<InputView*>(wm().inputWindow()->hostingView());
  input->field()->setText("half an instruction");
  // Escape in the input field dismisses the panel, even with the instruction half written.
  QTest::keyClick(input->field(), Qt::Key_Escape);
  EXPECT_TRUE(visiblePanels().empty());
}

TEST_F(WindowManagerTest, InputSubmitWaitsForTheFocusToReturn) {
  std::vector<std::string> submitted;
  wm().showInputWindow(textSnapshot(""), [&](const std::string& t) { submitted.push_back(t); });
  auto* view = qobject_cast<InputView*>(wm().inputWindow()->hostingView());
  workspace.launch(7, "penwhisk");
  workspace.activationLands = false;
  view->field()->setText("hello");
  // The submit waits for the focus to come back, so nothing is submitted yet.
  QTest::keyClick(view->field(), Qt::Key_Return);
  EXPECT_TRUE(submitted.empty());
  // The panel is still up while the focus goes back; pressing again starts nothing more.
  EXPECT_TRUE(wm().inputWindow()->isVisible());
  // The repeated Return and the compose button start no second submit while the first is still
  // waiting.
  QTest::keyClick(view->field(), Qt::Key_Return);
  view->composeButton()->click();
  // At the limit the one waiting instruction is submitted, after a single activation of the
  // target; a second limit adds nothing.
  scheduler.advance(kFocusReturnLimit);
  EXPECT_EQ(submitted, std::vector<std::string>{"hello"});
  EXPECT_EQ(workspace.activations, std::vector<std::int64_t>{kTargetPid});
  scheduler.advance(kFocusReturnLimit);
  EXPECT_EQ(submitted.size(), 1u);

  // A new show takes a new instruction.
  wm().showInputWindow(textSnapshot(""), [&](const std::string& t) { submitted.push_back(t); });
  view = qobject_cast<InputView*>(wm().inputWindow()->hostingView());
  // This time the activation lands, so one poll interval is enough for the target to be frontmost
  // and the new instruction to go out.
  workspace.activationLands = true;
  view->field()->setText("again");
  QTest::keyClick(view->field(), Qt::Key_Return);
  scheduler.advance(kFocusReturnPoll);
  EXPECT_EQ(workspace.frontmostPid, kTargetPid);
  EXPECT_EQ(submitted, (std::vector<std::string>{"hello", "again"}));
}

}  // namespace
}  // namespace penwhisk
