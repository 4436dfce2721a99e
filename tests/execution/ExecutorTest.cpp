#include <gtest/gtest.h>

#include "ExecutionTestSupport.h"
#include "execution/DirectActionExecutor.h"
#include "execution/NonGenerativeActionExecutor.h"
#include "execution/PreviewActionExecutor.h"
#include "platform/PlatformServices.h"
#include "platform/fake/FakeAccessibility.h"

namespace penwhisk {
namespace {

using testing::FakeEnvironment;
using Script = testing::ScriptedModel::Script;
using testing::StatusRecorder;
using testing::waitUntil;
using Kind = GenerationStatus::Kind;

const ProviderError kHttpError = LLMError::openAIError("HTTP Error: 500");

Action rewriteAction() {
  Action action;
  action.name = "Friendly";
  action.systemPrompt = "Make it friendly: {{text_selected}}";
  action.generatesText = true;
  return action;
}

CursorInfo snapshot(bool withElement = true) {
  CursorInfo info;
  info.selectedText = "hi there";
  info.appBundleIdentifier = "org.gnome.gedit";
  if (withElement) {
    info.focusedElement = std::make_shared<FakeElement>("target");
  }
  return info;
}

class ExecutorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureGuiApp(); }

  template <typename T>
  std::shared_ptr<T> make(CursorInfo info = snapshot()) {
    return std::make_shared<T>(rewriteAction(), std::move(info), std::nullopt, fake.env);
  }

  FakeEnvironment fake;
};

// --- Preview --------------------------------------------------------------------------------

TEST_F(ExecutorTest, PreviewRunGrowsTheTextAndCompletes) {
  fake.model.scripts.push_back(Script::answer({"Hel", "lo ", "you"}));
  auto executor = make<PreviewActionExecutor>();
  StatusRecorder recorder(*executor);
  std::vector<std::string> texts;
  QObject::connect(executor.get(), &PreviewActionExecutor::generatedTextChanged,
                   [&](const std::string& text) { texts.push_back(text); });
  bool done = false;
  executor->execute([&] { done = true; });
  EXPECT_EQ(executor->generationStatus().kind(), Kind::generating);  // set at once

  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(executor->generatedText(), "Hello you");
  // Pieces that arrive within one frame reach the preview together: the text only grows.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), "");
  EXPECT_EQ(texts.back(), "Hello you");
  for (std::size_t i = 1; i < texts.size(); ++i) {
    EXPECT_TRUE(texts[i].starts_with(texts[i - 1])) << texts[i];
  }
  EXPECT_EQ(recorder.distinct(), (std::vector<Kind>{Kind::generating, Kind::completed}));
  ASSERT_EQ(fake.model.requests.size(), 1u);
  EXPECT_EQ(fake.model.requests[0].systemPrompt, "");
  EXPECT_TRUE(fake.model.requests[0].userPrompt.starts_with("Make it friendly: hi there\n\n"));
}

TEST_F(ExecutorTest, PreviewFailureKeepsThePartialTextAndNeverCompletes) {
  fake.model.scripts.push_back(Script::failing({"Par", "tial"}, kHttpError));
  auto executor = make<PreviewActionExecutor>();
  StatusRecorder recorder(*executor);
  bool done = false;
  executor->execute([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(executor->generatedText(), "Partial");
  EXPECT_EQ(executor->generationStatus(), GenerationStatus::failed(kHttpError));
  EXPECT_EQ(recorder.distinct(), (std::vector<Kind>{Kind::generating, Kind::failed}));
}

TEST_F(ExecutorTest, PreviewExecuteWhileGeneratingLeavesTheRunAlone) {
  fake.model.scripts.push_back(Script::open({"one"}));
  auto executor = make<PreviewActionExecutor>();
  executor->execute();
  ASSERT_TRUE(waitUntil([&] { return executor->generatedText() == "one"; }));
  bool secondDone = false;
  executor->execute([&] { secondDone = true; });
  EXPECT_TRUE(secondDone);  // returned at once
  EXPECT_EQ(executor->generatedText(), "one");

  fake.model.open[0].yield(" two");
  fake.model.open[0].finish();
  ASSERT_TRUE(waitUntil([&] { return executor->generationStatus().kind() == Kind::completed; }));
  EXPECT_EQ(executor->generatedText(), "one two");
  EXPECT_EQ(fake.model.requests.size(), 1u);
}

TEST_F(ExecutorTest, PreviewTryAgainAfterAnErrorClearsTheText) {
  fake.model.scripts.push_back(Script::failing({"bad"}, kHttpError));
  fake.model.scripts.push_back(Script::answer({"good"}));
  auto executor = make<PreviewActionExecutor>();
  bool done = false;
  executor->execute([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));

  StatusRecorder recorder(*executor);
  std::vector<std::string> texts;
  QObject::connect(executor.get(), &PreviewActionExecutor::generatedTextChanged,
                   [&](const std::string& text) { texts.push_back(text); });
  executor->setUserInput("again");
  done = false;
  executor->execute([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(texts.front(), "");
  EXPECT_EQ(executor->generatedText(), "good");
  EXPECT_EQ(recorder.distinct(), (std::vector<Kind>{Kind::generating, Kind::completed}));
  EXPECT_EQ(fake.model.requests.size(), 2u);  // baked anew
}

TEST_F(ExecutorTest, PreviewResetLetsGoOfTheOldRun) {
  fake.model.scripts.push_back(Script::open({"old "}));
  fake.model.scripts.push_back(Script::open({"new"}));
  auto executor = make<PreviewActionExecutor>();
  executor->execute();
  ASSERT_TRUE(waitUntil([&] { return executor->generatedText() == "old "; }));

  executor->reset();
  EXPECT_FALSE(fake.model.open[0].isConsumed()) << "the stream is let go of at once";
  ASSERT_TRUE(waitUntil([&] { return executor->generationStatus().kind() == Kind::notStarted; }));
  EXPECT_EQ(executor->generatedText(), "");

  executor->execute();
  ASSERT_TRUE(waitUntil([&] { return executor->generatedText() == "new"; }));
  fake.model.open[0].yield("stale");
  fake.model.open[0].finish();
  fake.model.open[1].yield("er");
  ASSERT_TRUE(waitUntil([&] { return executor->generatedText() == "newer"; }));
  EXPECT_EQ(executor->generationStatus().kind(), Kind::generating);
  fake.model.open[1].finish();
  ASSERT_TRUE(waitUntil([&] { return executor->generationStatus().kind() == Kind::completed; }));
  EXPECT_EQ(executor->generatedText(), "newer");
}

TEST_F(ExecutorTest, CancelLetsGoOfTheRunAndDeliversNothingMore) {
  // Each run is cancelled while its answer streams: the stream is abandoned at once (which is
  // what closes a provider's connection), and nothing of it arrives afterwards.
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "preview");
    FakeEnvironment local;
    local.model.scripts.push_back(Script::open({"Hel"}));
    std::shared_ptr<GenerativeActionExecutor> executor;
    if (direct) {
      executor = std::make_shared<DirectActionExecutor>(rewriteAction(), snapshot(), std::nullopt,
                                                        local.env);
    } else {
      executor = std::make_shared<PreviewActionExecutor>(rewriteAction(), snapshot(), std::nullopt,
                                                         local.env);
    }
    bool done = false;
    executor->execute([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return !local.model.open.empty(); }));
    QCoreApplication::processEvents();
    executor->cancel();
    EXPECT_FALSE(local.model.open[0].isConsumed());
    EXPECT_EQ(executor->generationStatus(),
              GenerationStatus::failed(ActionExecutor::cancelledError()));

    local.model.open[0].yield("lo");
    local.model.open[0].finish();
    EXPECT_FALSE(waitUntil([&] { return done; }, std::chrono::milliseconds(100)));
    EXPECT_TRUE(local.inserter.insertions.empty());
    EXPECT_TRUE(local.pasteboard.history.empty());
    EXPECT_EQ(executor->generationStatus(),
              GenerationStatus::failed(ActionExecutor::cancelledError()));
  }
}

TEST_F(ExecutorTest, RunCancelledWhileItsPromptIsBakedAsksNothing) {
  auto executor = make<DirectActionExecutor>();
  executor->execute();
  executor->cancel();
  EXPECT_FALSE(
      waitUntil([&] { return !fake.model.requests.empty(); }, std::chrono::milliseconds(200)));
}

TEST_F(ExecutorTest, PreviewInsertionChoosesRichOrPlainText) {
  struct Case {
    std::optional<std::string> argument;
    std::string generated;
    std::string insertedText;
    bool rich;
  };
  const std::vector<Case> cases = {
      {"- one\n- two", "", "- one\n- two", true},
      {"A plain sentence.", "", "A plain sentence.", false},
      {"Use the `ls` command", "", "Use the ls command", true},
      {"Left - right", "", "Left - right", false},
      {std::nullopt, "from the window", "from the window", false},
  };
  for (const Case& c : cases) {
    FakeEnvironment local;
    auto executor = std::make_shared<PreviewActionExecutor>(rewriteAction(), snapshot(),
                                                            std::nullopt, local.env);
    executor->setGeneratedText(c.generated);
    executor->insertText(c.argument);
    ASSERT_TRUE(waitUntil([&] { return !local.inserter.insertions.empty(); }));
    const auto& insertion = local.inserter.insertions.front();
    EXPECT_EQ(insertion.html.has_value(), c.rich) << c.insertedText;
    EXPECT_EQ(insertion.text, c.insertedText);
    EXPECT_TRUE(sameElement(insertion.element, executor->cursorInfo().focusedElement));
    EXPECT_EQ(executor->generationStatus().kind(), Kind::notStarted);  // untouched by insertion
  }
}

TEST_F(ExecutorTest, PreviewRichInsertionLogsTheTextAndItsRenderingButNotIntoAPasswordField) {
  FakeAccessibility ax;
  const PlatformServices saved = platformServices();
  platformServices().accessibility = &ax;
  for (const bool password : {false, true}) {
    SCOPED_TRACE(password ? "password field" : "text field");
    fake.inserter.insertions.clear();
    const CursorInfo info = snapshot();
    ax.set(info.focusedElement, "AXRole",
           std::string(password ? "AXSecureTextField" : "AXTextField"));
    auto executor = make<PreviewActionExecutor>(info);
    ::testing::internal::CaptureStderr();
    executor->insertText("1. step");
    const bool inserted = waitUntil([&] { return !fake.inserter.insertions.empty(); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(inserted);
    EXPECT_EQ(log.find("origin: 1. step\n") != std::string::npos, !password) << log;
    EXPECT_EQ(log.find("attributesString: 1. step <") != std::string::npos, !password) << log;
  }
  platformServices() = saved;
}

TEST_F(ExecutorTest, PreviewInsertionWithoutAnElementDoesNothing) {
  auto executor = make<PreviewActionExecutor>(snapshot(/*withElement=*/false));
  executor->insertText("- item");
  QCoreApplication::processEvents();
  EXPECT_TRUE(fake.inserter.insertions.empty());
  EXPECT_TRUE(fake.pasteboard.history.empty());
}

// --- Direct ---------------------------------------------------------------------------------

TEST_F(ExecutorTest, DirectRunInsertsTheWholeAnswerThenCompletes) {
  fake.model.scripts.push_back(Script::answer({"- a", "\n- b"}));
  fake.inserter.holdCompletion = true;
  auto executor = make<DirectActionExecutor>();
  StatusRecorder recorder(*executor);
  bool done = false;
  executor->execute([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return !fake.inserter.insertions.empty(); }));
  ASSERT_EQ(fake.inserter.insertions.size(), 1u);
  EXPECT_EQ(fake.inserter.insertions[0].text, "- a\n- b");
  EXPECT_FALSE(fake.inserter.insertions[0].html.has_value());  // plain, no Markdown test
  EXPECT_FALSE(done);                                          // waits for the insertion
  fake.inserter.pending[0]();
  EXPECT_TRUE(done);
  EXPECT_EQ(executor->generationStatus().kind(), Kind::completed);
  EXPECT_EQ(recorder.distinct(), (std::vector<Kind>{Kind::generating, Kind::completed}));
  EXPECT_EQ(executor->answerNotInserted(), std::nullopt);
}

TEST_F(ExecutorTest, DirectRunWhoseAnswerCouldNotBePastedFailsAndKeepsTheAnswer) {
  fake.model.scripts.push_back(Script::answer({"Short ", "answer."}));
  fake.pasteboard.addItem({{FakePasteboard::kStringType, "the user's own"}});
  fake.pasteboard.history.clear();
  fake.inserter.outcome = InsertionOutcome::notInserted;
  auto executor = make<DirectActionExecutor>();
  StatusRecorder recorder(*executor);
  bool done = false;
  executor->execute([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(executor->generationStatus(),
            GenerationStatus::failed(DirectActionExecutor::notInsertedError()));
  EXPECT_EQ(recorder.statuses.back(), Kind::failed);
  EXPECT_EQ(executor->answerNotInserted(), "Short answer.");
  EXPECT_TRUE(fake.pasteboard.history.empty()) << "the run touched the user's pasteboard";
}

TEST_F(ExecutorTest, DirectRunToldOfTypingKeepsTheAnswerInsteadOfPastingIt) {
  fake.model.scripts.push_back(Script::open({"Short "}));
  fake.pasteboard.addItem({{FakePasteboard::kStringType, "the user's own"}});
  fake.pasteboard.history.clear();
  auto executor = make<DirectActionExecutor>();
  bool done = false;
  executor->execute([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return !fake.model.open.empty(); }));
  executor->offerAnswerInsteadOfPasting();
  fake.model.open[0].yield("answer.");
  fake.model.open[0].finish();
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_TRUE(fake.inserter.insertions.empty());
  EXPECT_EQ(executor->answerNotInserted(), "Short answer.");
  EXPECT_EQ(executor->generationStatus(),
            GenerationStatus::failed(DirectActionExecutor::typedMeanwhileError()));
  EXPECT_TRUE(fake.pasteboard.history.empty());
}

TEST_F(ExecutorTest, EmptyAnswerLeavesTheTargetAndThePasteboardAlone) {
  // Pasting nothing would still replace the selection; an empty answer changes nothing.
  for (const bool withElement : {true, false}) {
    SCOPED_TRACE(withElement ? "with an element" : "without one");
    FakeEnvironment local;
    local.pasteboard.addItem({{FakePasteboard::kStringType, "the user's own"}});
    local.pasteboard.history.clear();
    local.model.scripts.push_back(Script::answer({}));
    auto direct = std::make_shared<DirectActionExecutor>(rewriteAction(), snapshot(withElement),
                                                         std::nullopt, local.env);
    bool done = false;
    direct->execute([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(direct->generationStatus().kind(), Kind::completed);
    EXPECT_EQ(direct->answerNotInserted(), std::nullopt);

    auto preview = std::make_shared<PreviewActionExecutor>(rewriteAction(), snapshot(withElement),
                                                           std::nullopt, local.env);
    std::optional<InsertionOutcome> outcome;
    preview->insertText("", [&](InsertionOutcome o) { outcome = o; });
    preview->insertText(std::nullopt);  // its own text, still empty
    if (withElement) {
      ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
      EXPECT_EQ(outcome, InsertionOutcome::inserted);  // nothing to do is no failure
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(local.inserter.insertions.empty());
    EXPECT_TRUE(local.pasteboard.history.empty());
  }
}

TEST_F(ExecutorTest, EveryFailedRunIsLoggedWithItsCauseButNoKey) {
  struct Case {
    const char* what;
    ProviderError error;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"HTTP status", LLMError::openAIError("HTTP Error: 401"),
       "Run of \"Friendly\" failed: HTTP Error: 401 (Penwhisk.LLMError 0)"},
      {"transport", ProviderError::transport(56, "Connection reset by peer"),
       "failed: Connection reset by peer (Penwhisk.TransportError 56)"},
      {"a key quoted back",
       LLMError::openAIError("Incorrect API key provided: sk-ant-api03-Zx9Qw8Er7Ty6Ui5Op4As3Df"),
       "failed: Incorrect API key provided: [redacted] (Penwhisk.LLMError 0)"},
      {"a key in an address",
       ProviderError::transport(7, "Failed to connect to /v1beta?key=AIzaSyShort&alt=sse"),
       "failed: Failed to connect to /v1beta?key=[redacted]&alt=sse"},
  };
  for (const Case& c : cases) {
    for (const bool direct : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (direct ? " direct" : " preview"));
      FakeEnvironment local;
      local.model.scripts.push_back(Script::failing({"part"}, c.error));
      std::shared_ptr<GenerativeActionExecutor> executor;
      if (direct) {
        executor = std::make_shared<DirectActionExecutor>(rewriteAction(), snapshot(), std::nullopt,
                                                          local.env);
      } else {
        executor = std::make_shared<PreviewActionExecutor>(rewriteAction(), snapshot(),
                                                           std::nullopt, local.env);
      }
      ::testing::internal::CaptureStderr();
      bool done = false;
      executor->execute([&] { done = true; });
      const bool ended = waitUntil([&] { return done; });
      const std::string log = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(ended);
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_EQ(log.find("Zx9Qw8Er7Ty6"), std::string::npos) << log;
      EXPECT_EQ(log.find("AIzaSyShort"), std::string::npos) << log;
    }
  }
}

TEST_F(ExecutorTest, DirectRunWithoutAnElementLeavesTheAnswerOnThePasteboard) {
  fake.model.scripts.push_back(Script::answer({"answer ", "text"}));
  fake.pasteboard.addItem({{"text/html", "<b>old</b>"}, {FakePasteboard::kStringType, "old"}});
  auto executor = make<DirectActionExecutor>(snapshot(/*withElement=*/false));
  bool done = false;
  executor->execute([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_TRUE(fake.inserter.insertions.empty());
  ASSERT_EQ(fake.pasteboard.items.size(), 1u);
  EXPECT_EQ(fake.pasteboard.items[0].types, std::vector<std::string>{FakePasteboard::kStringType});
  EXPECT_EQ(fake.pasteboard.string(), "answer text");
  EXPECT_EQ(executor->generationStatus().kind(), Kind::completed);
}

TEST_F(ExecutorTest, DirectRunThatFailsInsertsNothing) {
  fake.model.scripts.push_back(Script::failing({"half an "}, kHttpError));
  auto executor = make<DirectActionExecutor>(snapshot(/*withElement=*/false));
  StatusRecorder recorder(*executor);
  bool done = false;
  executor->execute([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_TRUE(fake.inserter.insertions.empty());
  EXPECT_TRUE(fake.pasteboard.history.empty());
  EXPECT_EQ(executor->generationStatus(), GenerationStatus::failed(kHttpError));
  EXPECT_EQ(recorder.distinct(), (std::vector<Kind>{Kind::generating, Kind::failed}));
}

TEST_F(ExecutorTest, NoProviderFailsTheRun) {
  fake.env.generateStream = [](const std::string&, const std::string&) {
    return TextStream::failed(LLMError::noProviderSelected());
  };
  auto executor = make<PreviewActionExecutor>();
  bool done = false;
  executor->execute([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(executor->generationStatus(), GenerationStatus::failed(LLMError::noProviderSelected()));
}

// --- Non-generative -------------------------------------------------------------------------

TEST_F(ExecutorTest, NonGenerativeActionsByName) {
  struct Case {
    std::string name;
    std::optional<std::string> selected;
    bool element;
    std::optional<std::string> pasteboardBefore;
    std::optional<std::string> pasteboardAfter;
    std::vector<std::string> inserted;
  };
  const std::vector<Case> cases = {
      {"Copy", "picked", true, "old", "picked", {}},
      {"Copy", std::nullopt, true, "old", "", {}},
      {"Paste", "x", true, "clip", "clip", {"clip"}},
      {"Paste", "x", true, std::nullopt, std::nullopt, {}},
      {"Paste", "x", false, "clip", "clip", {}},
      {"copy", "picked", true, "old", "old", {}},  // names compare exactly
      {"Summarize", "picked", true, "old", "old", {}},
  };
  for (const Case& c : cases) {
    FakeEnvironment local;
    if (c.pasteboardBefore) {
      local.pasteboard.addItem({{FakePasteboard::kStringType, *c.pasteboardBefore}});
    }
    testing::RecordingPanels panels;
    Action action;
    action.name = c.name;
    action.generatesText = false;
    CursorInfo info = snapshot(c.element);
    info.selectedText = c.selected;
    auto executor = std::make_shared<NonGenerativeActionExecutor>(action, info, std::nullopt,
                                                                  &panels, local.env);
    StatusRecorder recorder(*executor);
    int hiddenBeforeGenerating = -1;
    QObject::connect(executor.get(), &ActionExecutor::generationStatusChanged,
                     [&](const GenerationStatus& status) {
                       if (status.kind() == Kind::generating) {
                         hiddenBeforeGenerating = panels.hideCount;
                       }
                     });
    bool done = false;
    executor->execute([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; })) << c.name;
    EXPECT_EQ(hiddenBeforeGenerating, 1) << c.name;
    EXPECT_EQ(local.pasteboard.string(), c.pasteboardAfter) << c.name;
    std::vector<std::string> inserted;
    for (const auto& insertion : local.inserter.insertions) {
      inserted.push_back(insertion.text);
    }
    EXPECT_EQ(inserted, c.inserted) << c.name;
    EXPECT_EQ(recorder.statuses, (std::vector<Kind>{Kind::generating, Kind::completed})) << c.name;
  }
}

TEST_F(ExecutorTest, BaseExecutorHasNoRunOfItsOwn) {
  BaseActionExecutor base(rewriteAction(), snapshot(), std::nullopt, fake.env);
  EXPECT_THROW(base.execute({}), std::logic_error);
}

}  // namespace
}  // namespace penwhisk
