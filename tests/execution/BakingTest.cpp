/*
 * Tests how an executor bakes an action's prompt template and how an application's display name is
 * looked up. A case table drives bakePrompt on a DirectActionExecutor across context, selection,
 * typed input and bundle identifier. Further tests check the log line and the tagged context built
 * from a selection range. A two-thread test covers both generative executors and checks that a run
 * keeps the input it started with. appName is checked against a workspace whose install location
 * differs from the identifier.
 */
#include <gtest/gtest.h>

#include "ExecutionTestSupport.h"
#include "execution/AppName.h"
#include "execution/DirectActionExecutor.h"
#include "execution/PreviewActionExecutor.h"

#include <semaphore>

namespace penwhisk {
namespace {

using testing::FakeEnvironment;

// The block that wraps the input when the template has no {{user_input}} tag; expected strings are
// built as kBlockHead + input + kBlockTail.
const std::string kBlockHead =
    "\n\nHere is the user's input, which contains the idea they want you to express or the "
    "prompt they want you to address:\n\n<user_input>\n";
const std::string kBlockTail = "\n</user_input>";

// Fields left as std::nullopt model an absent value: no selection, no app context, no bundle
// identifier, no typed input.
struct BakeCase {
  const char* name;
  std::string promptTemplate;
  bool requiresContext = false;
  ActionInputType inputType = ActionInputType::textSelection;
  std::optional<std::string> selectedText;
  std::optional<std::string> context;  // the snapshot's app context: formattedContext() gives it
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> userInput;
  std::string expected;
};

TEST(BakePromptTest, TagsAreFilledInOrder) {
  // Worked case: with "X {{text_selected}}" and selection "a {{user_input}} b", the selection is
  // filled first, giving "X a {{user_input}} b". There is no typed input, so the appended
  // {{user_input}} tag takes the selection: "X a a {{user_input}} b b". When context is asked for
  // and present, {{context}} gets it and {{text_selected}} is left as it is. Only an unset
  // selection bakes as "No text selected"; an empty one bakes as nothing.
  const std::vector<BakeCase> cases = {
      {"context wins over the selection", "A {{context}} B {{text_selected}} {{user_input}}", true,
       ActionInputType::textSelection, "sel", "CTX", std::nullopt, std::nullopt,
       "A CTX B {{text_selected}} sel"},
      {"no context text: the selection is used", "A {{context}} B {{text_selected}} {{user_input}}",
       true, ActionInputType::textSelection, "sel", std::nullopt, std::nullopt, std::nullopt,
       "A {{context}} B sel sel"},
      {"context ignored when not asked for", "{{context}}|{{text_selected}}|{{user_input}}", false,
       ActionInputType::textSelection, "sel", "CTX", std::nullopt, std::nullopt,
       "{{context}}|sel|sel"},
      {"no user_input tag: the block is appended", "Rewrite: {{text_selected}}", false,
       ActionInputType::textSelection, "hello", std::nullopt, std::nullopt, std::nullopt,
       "Rewrite: hello" + kBlockHead + "hello" + kBlockTail},
      {"typed input with no text", "Do {{user_input}}.", false, ActionInputType::userInput, "sel",
       std::nullopt, std::nullopt, std::nullopt, "Do ."},
      {"typed input fills the tag", "Do {{user_input}} {{user_input}}", false,
       ActionInputType::userInput, "sel", std::nullopt, std::nullopt, "write a poem",
       "Do write a poem write a poem"},
      {"empty selection gives the empty string", "[{{text_selected}}]{{user_input}}", false,
       ActionInputType::textSelection, "", std::nullopt, std::nullopt, std::nullopt, "[]"},
      {"no selection at all", "[{{text_selected}}]{{user_input}}", false,
       ActionInputType::textSelection, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "[No text selected]"},
      {"a tag inside the selection is filled by a later step", "{{text_selected}}{{user_input}}",
       false, ActionInputType::userInput,
       "in {{app_name}} at "
       "{{current_time}}",
       std::nullopt, "org.gnome.gedit", "",
       "in Text Editor at 2026/03/04 "
       "05:06"},
      {"a tag inside the typed input is not filled (it comes last)", "{{app_name}}: {{user_input}}",
       false, ActionInputType::userInput, std::nullopt, std::nullopt, "org.gnome.gedit",
       "say {{app_name}}", "Text Editor: say {{app_name}}"},
      {"selection holding the input tag is filled with itself", "X {{text_selected}}", false,
       ActionInputType::textSelection, "a {{user_input}} b", std::nullopt, std::nullopt,
       std::nullopt, "X a a {{user_input}} b b"},
      {"no bundle identifier", "{{app_name}}{{user_input}}", false, ActionInputType::userInput,
       std::nullopt, std::nullopt, std::nullopt, "", "Unknown App"},
      {"not installed: the identifier", "{{app_name}}{{user_input}}", false,
       ActionInputType::userInput, std::nullopt, std::nullopt, "com.example.gone", "",
       "com.example.gone"},
      {"tags are case-sensitive", "{{APP_NAME}} {{User_Input}}", false, ActionInputType::userInput,
       std::nullopt, std::nullopt, "org.gnome.gedit", "x",
       "{{APP_NAME}} {{User_Input}}" + kBlockHead + "x" + kBlockTail},
  };

  // Each case gets a fresh environment in which only org.gnome.gedit is installed, with a bundle
  // named "Text Editor" at its desktop file. {{app_name}} therefore resolves to that name, and
  // com.example.gone falls back to its identifier.
  for (const BakeCase& c : cases) {
    FakeEnvironment fake;
    fake.workspace.installed.insert("org.gnome.gedit");
    fake.workspace.bundles["/usr/share/applications/org.gnome.gedit.desktop"] =
        ApplicationBundle{{}, {{"CFBundleName", "Text Editor"}}};
    Action action;
    action.name = "Test";
    action.systemPrompt = c.promptTemplate;
    action.requiresContext = c.requiresContext;
    action.inputType = c.inputType;
    action.generatesText = true;
    CursorInfo info;
    info.selectedText = c.selectedText;
    info.context = c.context;
    info.appBundleIdentifier = c.bundleIdentifier;
    auto executor = std::make_shared<DirectActionExecutor>(action, info, c.userInput, fake.env);
    // The case name is streamed so a failure tells which row broke.
    EXPECT_EQ(executor->bakePrompt(action.systemPrompt), c.expected) << c.name;
  }
}

// The default input type is a text selection and no input is typed, so {{user_input}} is filled
// with the selection "teh cat", and that baked text shows in the stderr log.
TEST(BakePromptTest, TheBakedPromptIsLogged) {
  FakeEnvironment fake;
  Action action;
  action.systemPrompt = "Fix: {{user_input}}";
  CursorInfo info;
  info.selectedText = "teh cat";
  auto executor = std::make_shared<DirectActionExecutor>(action, info, std::nullopt, fake.env);
  ::testing::internal::CaptureStderr();
  executor->bakePrompt(action.systemPrompt);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(" info penwhisk.main : [Penwhisk] contextualPrompt: Fix: teh cat"),
            std::string::npos)
      << log;
}

TEST(BakePromptTest, SelectionFromTheElementTextIsTaggedAsContext) {
  FakeEnvironment fake;
  Action action;
  action.systemPrompt = "{{context}}";
  action.requiresContext = true;
  action.inputType = ActionInputType::userInput;
  CursorInfo info;
  info.inputText = "one two three";
  info.selectedText = "two";
  // Location 4 and length 3 pick "two" out of "one two three". The words on either side come out
  // as "one" and "three" without their separating spaces. The template has no {{user_input}} tag,
  // so the typed "go" is appended in the block.
  info.selectedTextRange = CFRange{4, 3};
  auto executor = std::make_shared<DirectActionExecutor>(action, info, "go", fake.env);
  EXPECT_EQ(executor->bakePrompt(action.systemPrompt),
            "<words_before>one</words_before><words_selected_to_rewrite>two"
            "</words_selected_to_rewrite><words_after>three</words_after>" +
                kBlockHead + "go" + kBlockTail);
}

// Return in the instruction field during a run writes the executor's input on the main thread
// while the run bakes on a worker: the run bakes the input as it stood when it started, and the
// worker never reads what the main thread writes. Held: the worker waits in the clock (read
// before the input) until the new input is written, so the old code bakes the wrong input every
// time. Free: nothing orders the two threads, which is the race as it happens; the
// ThreadSanitizer build reports it on the old code.
TEST(BakePromptTest, ARunBakesTheInputAsItStoodWhenItStarted) {
  // Executors here are built only after the GUI application exists, as in the ActionManager suite.
  testing::ensureGuiApp();
  using Make = std::function<std::shared_ptr<ActionExecutor>(const Action&, const CursorInfo&,
                                                             FakeEnvironment&)>;
  // Both generative executors start with no input; the test sets it with setUserInput before
  // execute.
  const std::vector<std::pair<const char*, Make>> executors{
      {"preview",
       [](const Action& a, const CursorInfo& i, FakeEnvironment& f) {
         return std::make_shared<PreviewActionExecutor>(a, i, std::nullopt, f.env);
       }},
      {"direct",
       [](const Action& a, const CursorInfo& i, FakeEnvironment& f) {
         return std::make_shared<DirectActionExecutor>(a, i, std::nullopt, f.env);
       }},
  };
  for (const auto& [kind, make] : executors) {
    for (const bool held : {true, false}) {
      SCOPED_TRACE(std::string(kind) + (held ? ", held" : ", free"));
      FakeEnvironment fake;
      std::binary_semaphore baking(0), resume(0);
      if (held) {
        // Only held runs swap the clock. The worker releases baking as it reads the time, then
        // blocks on resume, so the main thread's second setUserInput happens while the bake is in
        // progress.
        fake.env.now = [&] {
          baking.release();
          resume.acquire();
          return fake.now;
        };
      }
      Action action;
      action.systemPrompt = "At {{current_time}}: {{user_input}}";
      action.inputType = ActionInputType::userInput;
      action.generatesText = true;
      auto executor = make(action, CursorInfo{}, fake);
      executor->setUserInput("write a haiku");
      executor->execute();
      if (held) {
        // Waiting here makes sure the run has reached the clock before the input is changed.
        baking.acquire();
      }
      executor->setUserInput("write a limerick");  // typed and sent while the run bakes
      if (held) {
        resume.release();
      }
      // Polls until the fake model has exactly one request. That request carries the first input,
      // while the executor itself reports the later one.
      ASSERT_TRUE(testing::waitUntil([&] { return fake.model.requests.size() == 1; }));
      EXPECT_EQ(fake.model.requests[0].userPrompt, "At 2026/03/04 05:06: write a haiku");
      EXPECT_EQ(executor->userInput(), "write a limerick");
    }
  }
}

// Installed applications live at a location whose name differs from their identifier.
class LocatedWorkspace final : public FakeWorkspace {
 public:
  // Any installed identifier maps to the one fixed path and any other to none, so bundles must be
  // stored under that path to be found.
  std::vector<std::string> applicationURLs(const std::string& id) const override {
    return installed.count(id) ? std::vector<std::string>{"/opt/apps/Tool Launcher.desktop"}
                               : std::vector<std::string>{};
  }
};

// Lookup order, as the cases show: localized display name, localized name, display name, then
// name. With no usable name the location's file name without extension is used; with an unreadable
// bundle or an app that is not installed, the identifier is used.
TEST(AppNameTest, NamesComeFromTheBundleInOrder) {
  using Info = ApplicationBundle::InfoDictionary;
  struct Case {
    const char* name;
    std::optional<ApplicationBundle> bundle;  // nothing: unreadable
    bool installed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"localized display name first",
       ApplicationBundle{Info{{"CFBundleDisplayName", "Local Display"}, {"CFBundleName", "Local"}},
                         Info{{"CFBundleDisplayName", "Display"}, {"CFBundleName", "Name"}}},
       true, "Local Display"},
      {"then localized name",
       ApplicationBundle{Info{{"CFBundleName", "Local"}}, Info{{"CFBundleDisplayName", "Display"}}},
       true, "Local"},
      {"then display name", ApplicationBundle{Info{}, Info{{"CFBundleDisplayName", "Display"}}},
       true, "Display"},
      {"values that are not strings are skipped",
       ApplicationBundle{Info{{"CFBundleDisplayName", std::nullopt}},
                         Info{{"CFBundleDisplayName", std::nullopt}, {"CFBundleName", "Name"}}},
       true, "Name"},
      {"no name: the location without its extension", ApplicationBundle{}, true, "Tool Launcher"},
      {"bundle unreadable", std::nullopt, true, "org.example.Tool"},
      {"not installed", ApplicationBundle{Info{{"CFBundleName", "Never"}}, {}}, false,
       "org.example.Tool"},
  };
  for (const Case& c : cases) {
    LocatedWorkspace workspace;
    if (c.installed) {
      workspace.installed.insert("org.example.Tool");
    }
    if (c.bundle) {
      workspace.bundles["/opt/apps/Tool Launcher.desktop"] = *c.bundle;
    }
    EXPECT_EQ(appName("org.example.Tool", &workspace), c.expected) << c.name;
  }
  // With no workspace at all, the identifier is returned as it is.
  EXPECT_EQ(appName("org.example.Tool", nullptr), "org.example.Tool");
}

}  // namespace
}  // namespace penwhisk
