/*
 * Tests ActionManager with a real SettingsManager fed by fake user defaults, a fake secret store
 * and a fake workspace, plus a fake environment. One test checks which rewrite actions are offered
 * for a selection. The other checks which executor subclass makeExecutor builds for each mix of
 * generatesText and the preview setting, and that the executor keeps the typed input, cursor info
 * and panels it was given.
 */
#include "execution/ActionManager.h"

#include <gtest/gtest.h>

#include "ExecutionTestSupport.h"
#include "execution/DirectActionExecutor.h"
#include "execution/NonGenerativeActionExecutor.h"
#include "execution/PreviewActionExecutor.h"
#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeUserDefaults.h"
#include "settings/SettingsManager.h"

namespace penwhisk {
namespace {

class ActionManagerTest : public ::testing::Test {
 protected:
  // Runs once before any test in the suite, so every test runs with the GUI application that
  // testing::ensureGuiApp sets up.
  static void SetUpTestSuite() { testing::ensureGuiApp(); }

  FakeUserDefaults defaults;
  FakeSecretStore secrets;
  FakeWorkspace workspace;
  // Members are built in declaration order, so defaults, secrets and workspace exist before the
  // SettingsManager that takes them, and settings and fake exist before manager.
  SettingsManager settings{defaults, secrets, workspace};
  testing::FakeEnvironment fake;
  ActionManager manager{settings, fake.env};
};

// A disabled action and one asking for 500 characters are both still offered for the one-character
// selection " ". Offered actions keep the settings' count and order, the enabled flag comes
// through as false, and an empty selection gets no actions.
TEST_F(ActionManagerTest, OffersEveryRewriteActionForAnyNonEmptySelection) {
  std::vector<Action> actions = SettingsManager::defaultActions();
  actions[1].enabled = false;
  actions[2].minSelectionLength = 500;
  settings.setRewriteActions(actions);

  EXPECT_TRUE(manager.actions("").empty());
  const std::vector<Action> offered = manager.actions(" ");
  ASSERT_EQ(offered.size(), actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(offered[i].name, actions[i].name);
  }
  EXPECT_FALSE(offered[1].enabled);
}

TEST_F(ActionManagerTest, ExecutorKindFollowsGeneratesTextAndThePreviewSetting) {
  struct Case {
    bool generatesText;
    bool preview;
    const char* kind;
  };
  // Preview is chosen only when the action generates text and the preview setting is on; an action
  // that does not generate text gets the non-generative executor whatever the setting.
  const std::vector<Case> cases = {
      {true, true, "preview"},
      {true, false, "direct"},
      {false, true, "non-generative"},
      {false, false, "non-generative"},
  };
  testing::RecordingPanels panels;
  CursorInfo info;
  info.selectedText = "text";
  for (const Case& c : cases) {
    settings.setIsGenerationPreviewEnabled(c.preview);
    Action action;
    action.name = "A";
    action.generatesText = c.generatesText;
    const auto executor = manager.makeExecutor(action, info, std::string("typed"), &panels);
    ASSERT_NE(executor, nullptr);
    // An executor of none of the three types classifies as "other" and fails the comparison below.
    const char* kind = dynamic_cast<PreviewActionExecutor*>(executor.get())  ? "preview"
                       : dynamic_cast<DirectActionExecutor*>(executor.get()) ? "direct"
                       : dynamic_cast<NonGenerativeActionExecutor*>(executor.get())
                           ? "non-generative"
                           : "other";
    EXPECT_STREQ(kind, c.kind);
    EXPECT_EQ(executor->generationStatus().kind(), GenerationStatus::Kind::notStarted);
    EXPECT_EQ(executor->userInput(), "typed");
    EXPECT_EQ(executor->cursorInfo().selectedText, "text");
    // Only the non-generative executor is checked for the panels pointer, which must be the same
    // object passed to makeExecutor.
    if (auto* nonGenerative = dynamic_cast<NonGenerativeActionExecutor*>(executor.get())) {
      EXPECT_EQ(nonGenerative->windowManager(), &panels);
    }
  }
}

}  // namespace
}  // namespace penwhisk
