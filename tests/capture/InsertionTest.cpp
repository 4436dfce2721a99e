#include <thread>

#include "CaptureFixture.h"

namespace penwhisk::test {
namespace {

using namespace std::chrono_literals;
using Event = FakeKeySynthesizer::Event;
constexpr const char* kPlain = FakePasteboard::kStringType;

class InsertionTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    field = focusApp("org.gnome.gedit");
    setRange(field, 10, 5);
  }

  /// Makes the target take the pasteboard's text when the paste keystroke's key-up is posted,
  /// reporting the insertion after `delay`.
  void targetPastesAfter(std::chrono::milliseconds delay) {
    keys.onPost = [this, delay](const Event& e) {
      if (e.keyCode != 9 || e.keyDown) {
        return;
      }
      pasted.push_back(pasteboard.string().value_or("<nothing>"));
      scheduler.scheduleAfter(delay, [this] { ax.emitTextInserted(field, {10, 1, "x"}); });
    };
  }

  std::optional<CFRange> selectionSet() {
    for (const auto& s : ax.sets()) {
      if (s.attribute == "AXSelectedTextRange") {
        return std::get<AXValue>(s.value).range();
      }
    }
    return std::nullopt;
  }

  ElementPtr field;
  std::vector<std::string> pasted;
};

TEST_F(InsertionTest, PastesWithCommandVThenRestoresAndSelects) {
  pasteboard.addItem({{kPlain, "user's text"}, {"text/html", "<b>user's</b>"}});
  pasteboard.addItem({{"image/png", "PNG"}});
  targetPastesAfter(40ms);
  bool done = false;

  LogCapture log;
  sh().insertTextAtCursor("Twelve chars", field, [&](InsertionOutcome) { done = true; });
  EXPECT_TRUE(keys.events.empty()) << "returns at once; the work is queued to the main thread";
  scheduler.runPending();
  EXPECT_EQ(keys.events, (std::vector<Event>{{9, true, 0x100000}, {9, false, 0x100000}}));
  EXPECT_EQ(pasted, std::vector<std::string>{"Twelve chars"});
  EXPECT_FALSE(done);

  scheduler.advance(99ms);
  EXPECT_FALSE(done) << "the target reported at 40 ms, but the minimum wait is 100 ms";
  scheduler.advance(1ms);
  ASSERT_TRUE(done);
  ASSERT_EQ(pasteboard.items.size(), 1u);
  EXPECT_EQ(pasteboard.items[0].types,
            (std::vector<std::string>{kPlain, "text/html", "image/png"}));
  EXPECT_EQ(*pasteboard.items[0].dataForType("image/png"), "PNG");
  EXPECT_EQ(*pasteboard.items[0].dataForType(kPlain), "user's text");
  EXPECT_EQ(selectionSet(), (CFRange{10, 12}));
  EXPECT_EQ(ax.observerCount(), 0u);
  EXPECT_EQ(scheduler.pendingTimers(), 0u);
  EXPECT_TRUE(log.contains("Inserting text at cursor: Twelve chars"));
  EXPECT_TRUE(log.contains("Pasteboard write result for plain text: true"));
}

TEST_F(InsertionTest, WaitsForTheTargetUpToTheCap) {
  targetPastesAfter(700ms);
  bool done = false;
  sh().insertTextAtCursor("late reader", field, [&](InsertionOutcome) { done = true; });
  scheduler.advance(699ms);
  EXPECT_FALSE(done);
  EXPECT_EQ(pasteboard.string(), "late reader") << "still on the pasteboard for the target";
  scheduler.advance(1ms);
  EXPECT_TRUE(done);

  // A target that never reports: restored after 2 s.
  keys.onPost = nullptr;
  done = false;
  sh().insertTextAtCursor("silent", field, [&](InsertionOutcome) { done = true; });
  scheduler.advance(1999ms);
  EXPECT_FALSE(done);
  scheduler.advance(1ms);
  EXPECT_TRUE(done);
  EXPECT_EQ(pasteboard.items.size(), 0u) << "an empty pasteboard is empty again";
}

TEST_F(InsertionTest, SavesTheLaterItemsDataForARepeatedType) {
  pasteboard.addItem({{kPlain, "first"}});
  pasteboard.addItem({{kPlain, "second"}, {"text/uri-list", "file:///x"}});
  pasteboard.unreadable.insert("text/uri-list");
  EXPECT_EQ(sh().savePasteboardContents(), (SavedPasteboard{{kPlain, "second"}}));
}

TEST_F(InsertionTest, SelectionLengthCountsCharactersOrUtf16Units) {
  const std::string text = "hi \U0001F600";  // 4 characters, 5 UTF-16 units
  sh().insertTextAtCursor(text, field);
  scheduler.advance(2s);
  EXPECT_EQ(selectionSet(), (CFRange{10, 4}));

  FakeAccessibility fresh;
  platformServices().accessibility = &fresh;
  auto other = fresh.makeElement("field", "AXTextArea");
  fresh.setProcessIdentifier(other, 42);
  fresh.set(other, "AXSelectedTextRange", AXValue(CFRange{3, 0}));
  LogCapture log;
  sh().insertAttributedTextAtCursor({"<p>hi \U0001F600</p>", text}, other);
  scheduler.advance(2s);
  ASSERT_EQ(fresh.sets().size(), 1u);
  EXPECT_EQ(std::get<AXValue>(fresh.sets()[0].value).range(), (CFRange{3, 5}));
  EXPECT_TRUE(log.contains("Inserting attributed text at cursor: "));
  EXPECT_TRUE(log.contains("Pasteboard write result for attributed text: true"));
  platformServices().accessibility = &ax;
}

TEST_F(InsertionTest, UnreadableOrNegativeRangeStillPastesButSelectsNothing) {
  for (bool negative : {false, true}) {
    if (negative) {
      setRange(field, -1, 0);
    } else {
      ax.fail(field, "AXSelectedTextRange", AXError::cannotComplete);
    }
    keys.events.clear();
    sh().insertTextAtCursor("text", field);
    scheduler.advance(2s);
    EXPECT_EQ(keys.events.size(), 2u);
    EXPECT_EQ(selectionSet(), std::nullopt);
  }
}

TEST_F(InsertionTest, WhatGoesIntoAPasswordFieldIsNeverLogged) {
  ax.set(field, "AXRole", std::string("AXSecureTextField"));
  LogCapture log;
  sh().insertTextAtCursor("hunter2", field);
  sh().insertAttributedTextAtCursor({"<b>hunter2</b>", "hunter2"}, field);
  scheduler.advance(5s);
  EXPECT_TRUE(log.contains("Inserting text at cursor: "));
  EXPECT_TRUE(log.contains("Inserting attributed text at cursor: "));
  EXPECT_FALSE(log.contains("hunter2")) << log.text();
}

TEST_F(InsertionTest, RefusedWriteIsLoggedAndStillPasted) {
  pasteboard.refuseWrites = true;
  LogCapture log;
  sh().insertTextAtCursor("text", field);
  scheduler.runPending();
  EXPECT_EQ(keys.events.size(), 2u);
  EXPECT_TRUE(log.contains("Pasteboard write result for plain text: false"));
  scheduler.advance(2s);
}

TEST_F(InsertionTest, InsertionsRunOneAfterTheOther) {
  pasteboard.addItem({{kPlain, "user's clipboard"}});
  targetPastesAfter(10ms);
  std::vector<std::string> finished;
  sh().insertTextAtCursor("one", field, [&](InsertionOutcome) { finished.push_back("one"); });
  sh().insertTextAtCursor("two", field, [&](InsertionOutcome) {
    finished.push_back("two");
    sh().insertTextAtCursor("four", field, [&](InsertionOutcome) { finished.push_back("four"); });
  });
  sh().insertTextAtCursor("three", field, [&](InsertionOutcome) { finished.push_back("three"); });
  scheduler.runPending();
  EXPECT_EQ(pasted, std::vector<std::string>{"one"}) << "the second waits for the first";
  scheduler.advance(1s);
  EXPECT_EQ(pasted, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(finished, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(pasteboard.string(), "user's clipboard") << "the user's clipboard survives";
}

TEST_F(InsertionTest, FocusLostBeforeThePastePastesNothingAndLeavesThePasteboardAlone) {
  pasteboard.addItem({{kPlain, "user's clipboard"}, {"text/html", "<i>user's</i>"}});
  pasteboard.history.clear();
  workspace.launch(77, "org.other.app");  // now frontmost
  std::vector<InsertionOutcome> outcomes;
  LogCapture log;
  sh().insertTextAtCursor("answer", field, [&](InsertionOutcome o) { outcomes.push_back(o); });
  sh().insertAttributedTextAtCursor({"<b>answer</b>", "answer"}, field,
                                    [&](InsertionOutcome o) { outcomes.push_back(o); });
  scheduler.runPending();
  EXPECT_EQ(outcomes, (std::vector<InsertionOutcome>{InsertionOutcome::notInserted,
                                                     InsertionOutcome::notInserted}));
  EXPECT_TRUE(keys.events.empty()) << "nothing pasted into the other application";
  EXPECT_TRUE(pasteboard.history.empty()) << "the user's pasteboard was touched";
  EXPECT_EQ(pasteboard.string(), "user's clipboard");
  EXPECT_EQ(selectionSet(), std::nullopt);
  EXPECT_TRUE(log.contains("Target application no longer has focus; nothing was pasted"));

  // Back in front: the next insertion pastes and says so.
  workspace.frontmostPid = 42;
  sh().insertTextAtCursor("answer", field, [&](InsertionOutcome o) { outcomes.push_back(o); });
  scheduler.advance(2s);
  EXPECT_EQ(outcomes.back(), InsertionOutcome::inserted);
  EXPECT_EQ(keys.events.size(), 2u);
}

TEST_F(InsertionTest, InsertedTextIsSelectedWhereTheTargetSaysItLanded) {
  struct Case {
    const char* label;
    std::optional<std::int64_t> caretBefore;  // nothing: the read fails (a slow target)
    std::optional<TextInsertion> reported;
    std::optional<CFRange> selected;
  };
  const Case cases[] = {
      {"landed elsewhere than the caret read before", 10, TextInsertion{3, 6, "answer"},
       CFRange{3, 6}},
      {"caret unreadable, the report tells", std::nullopt, TextInsertion{10, 6, "answer"},
       CFRange{10, 6}},
      {"a report of other text is no landing", 10, TextInsertion{3, 1, "x"}, CFRange{10, 6}},
      {"neither: nothing is selected", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeAccessibility fresh;
    platformServices().accessibility = &fresh;
    auto target = fresh.makeElement("field", "AXTextArea");
    fresh.setProcessIdentifier(target, 42);
    if (c.caretBefore) {
      fresh.set(target, "AXSelectedTextRange", AXValue(CFRange{*c.caretBefore, 0}));
    } else {
      fresh.fail(target, "AXSelectedTextRange", AXError::cannotComplete);
    }
    keys.onPost = [&](const Event& e) {
      if (e.keyCode == 9 && !e.keyDown && c.reported) {
        scheduler.scheduleAfter(30ms, [&] { fresh.emitTextInserted(target, *c.reported); });
      }
    };
    sh().insertTextAtCursor("answer", target);
    scheduler.advance(2s);
    std::optional<CFRange> selected;
    for (const auto& s : fresh.sets()) {
      selected = std::get<AXValue>(s.value).range();
    }
    EXPECT_EQ(selected, c.selected);
    platformServices().accessibility = &ax;
  }
}

TEST_F(InsertionTest, CallFromAnotherThreadRunsOnTheMainThread) {
  std::thread worker([this] { sh().insertTextAtCursor("from a worker", field); });
  worker.join();
  EXPECT_TRUE(keys.events.empty());
  scheduler.runPending();
  EXPECT_EQ(pasteboard.string(), "from a worker");
  scheduler.advance(2s);
}

TEST_F(InsertionTest, SimulatePasteWaits100Milliseconds) {
  bool done = false;
  keys.failKeyDown = true;
  sh().simulatePaste([&] { done = true; });
  EXPECT_EQ(keys.events, (std::vector<Event>{{9, false, 0x100000}})) << "uncreated event skipped";
  scheduler.advance(99ms);
  EXPECT_FALSE(done);
  scheduler.advance(1ms);
  EXPECT_TRUE(done);
}

TEST_F(InsertionTest, DestroyingTheServiceMidInsertionLeavesNoTimers) {
  sh().insertTextAtCursor("text", field);
  scheduler.runPending();
  ASSERT_EQ(keys.events.size(), 2u);
  helper.reset();
  EXPECT_EQ(scheduler.pendingTimers(), 0u);
  EXPECT_EQ(ax.observerCount(), 0u);
  scheduler.advance(3s);
}

}  // namespace
}  // namespace penwhisk::test
