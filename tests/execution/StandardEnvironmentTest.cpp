/*
 * Runs the direct, preview and non-generative executors on ExecutionEnvironment::standard(), with
 * only the model replaced by a ScriptedModel. Insertion therefore goes through the real
 * pasteboard-and-keystroke path over FakePlatform's fakes. SetUp builds a focused text area owned
 * by process 42 and makes the fake key synthesizer act as the target app, recording the
 * pasteboard's text on each paste. The pasteboard starts with the user's own item, so each test
 * can check that it is put back after the paste.
 */
#include <gtest/gtest.h>

#include "ExecutionTestSupport.h"
#include "FakePlatform.h"
#include "execution/DirectActionExecutor.h"
#include "execution/NonGenerativeActionExecutor.h"
#include "execution/PreviewActionExecutor.h"

namespace penwhisk {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;
// The fake pasteboard's plain-string type, used to seed the user's own item.
constexpr const char* kPlain = FakePasteboard::kStringType;

// The executors on the standard environment: insertion goes through the real capture service,
// which runs on the platform's fakes here.
class StandardEnvironmentTest : public ::testing::Test, protected test::FakePlatform {
 protected:
  static void SetUpTestSuite() { testing::ensureGuiApp(); }

  void SetUp() override {
    // The same id, 42, links the launched app, its application element and the field.
    workspace.launch(42, "org.gnome.gedit", "/opt/org.gnome.gedit");
    auto app = ax.makeElement("application", "AXApplication");
    ax.setApplication(42, app);
    field = ax.makeElement("field", "AXTextArea");
    ax.set(app, "AXFocusedUIElement", ElementRef(field));
    ax.setProcessIdentifier(field, 42);
    ax.set(field, "AXSelectedTextRange", AXValue(CFRange{0, 0}));
    // The target takes the pasteboard's text on the paste keystroke and reports it.
    keys.onPost = [this](const FakeKeySynthesizer::Event& e) {
      // Only the key-up of code 9 counts, so one keystroke records one paste, not two.
      if (e.keyCode == 9 && !e.keyDown) {
        const std::string text = pasteboard.string().value_or("");
        pasted.push_back(text);
        // Emits the text-inserted notification for the field, as the target would after taking the
        // paste.
        ax.emitTextInserted(field, {0, 1, text});
      }
    };
    pasteboard.addItem({{kPlain, "user's own"}});

    env = ExecutionEnvironment::standard();
    // Assigned after standard() so that only the model is replaced and the rest of the standard
    // environment is kept.
    env.generateStream = model.function();
  }

  CursorInfo snapshot() {
    CursorInfo info;
    info.appBundleIdentifier = "org.gnome.gedit";
    info.selectedText = "some words";
    info.focusedElement = field;
    return info;
  }
  /// Runs the Qt loop and the platform scheduler until `done`, moving the fake clock on.
  bool runUntil(const std::function<bool()>& done) {
    return waitUntil([&] {
      // Each poll moves the fake scheduler on by 10ms, so its timers fire without waiting in real
      // time.
      scheduler.advance(10ms);
      return done();
    });
  }

  testing::ScriptedModel model;
  ExecutionEnvironment env;
  std::shared_ptr<const FakeElement> field;
  std::vector<std::string> pasted;
};

TEST_F(StandardEnvironmentTest, DirectRunPastesTheAnswerAndRestoresThePasteboard) {
  // The two pieces must arrive as one paste, and afterwards the pasteboard must hold the user's
  // item again.
  model.scripts.push_back(testing::ScriptedModel::Script::answer({"Kind ", "words"}));
  Action action;
  action.name = "Friendly";
  action.systemPrompt = "{{text_selected}}";
  action.generatesText = true;
  auto executor = std::make_shared<DirectActionExecutor>(action, snapshot(), std::nullopt, env);
  bool done = false;
  executor->execute([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(pasted, std::vector<std::string>{"Kind words"});
  EXPECT_EQ(pasteboard.string(), "user's own");
  EXPECT_EQ(executor->generationStatus().kind(), GenerationStatus::Kind::completed);
}

TEST_F(StandardEnvironmentTest, PreviewInsertsMarkdownAsRichText) {
  Action action;
  action.name = "List";
  action.generatesText = true;
  auto executor = std::make_shared<PreviewActionExecutor>(action, snapshot(), std::nullopt, env);
  // Calls insertText directly, skipping generation.
  executor->insertText("- first\n- second");
  // Waits for both the paste and the restore, since the restore comes after the paste.
  ASSERT_TRUE(runUntil([&] { return !pasted.empty() && pasteboard.string() == "user's own"; }));
  EXPECT_EQ(pasted.front(), "- first\n- second");
  bool sawHtml = false;
  // The history shows the Markdown was also put on the pasteboard as HTML, while the pasted plain
  // text stays the Markdown source.
  for (const std::string& entry : pasteboard.history) {
    sawHtml = sawHtml || entry.starts_with("set text/html: ");
  }
  EXPECT_TRUE(sawHtml);
}

TEST_F(StandardEnvironmentTest, PasteActionInsertsThePasteboardText) {
  Action action;
  action.name = "Paste";
  testing::RecordingPanels panels;
  auto executor =
      std::make_shared<NonGenerativeActionExecutor>(action, snapshot(), std::nullopt, &panels, env);
  bool done = false;
  executor->execute([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(pasted, std::vector<std::string>{"user's own"});
  EXPECT_EQ(pasteboard.string(), "user's own");
  // The action named Paste, which does not generate, must insert the pasteboard's current text and
  // hide the overlay panels exactly once.
  EXPECT_EQ(panels.hideCount, 1);
}

}  // namespace
}  // namespace penwhisk
