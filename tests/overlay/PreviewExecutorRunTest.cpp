/*
 * Tests PreviewExecutorRun, which presents a PreviewActionExecutor's published state through the
 * GenerationRun interface that GenerationWindowView reads. Setting a status or text on the
 * executor must show up in the run, raise its changed signal and reach a window built on that run.
 * User input flows the other way, from run to executor. A destroyed executor reads as a run that
 * never started.
 */
#include <gtest/gtest.h>

#include "QtAppSupport.h"
#include "execution/PreviewActionExecutor.h"
#include "overlay/views/GenerationWindowView.h"
#include "overlay/views/PreviewExecutorRun.h"

namespace penwhisk {
namespace {

// executor is declared before run, so it is built first and destroyed after the run that points at
// it.
class PreviewExecutorRunTest : public ::testing::Test, protected test::WithQtApp {
 protected:
  static Action compose() {
    Action action;
    action.name = "Compose";
    action.inputType = ActionInputType::userInput;
    action.generatesText = true;
    return action;
  }
  // No services: the test moves the executor's published state by hand.
  PreviewActionExecutor executor{compose(), CursorInfo{}, std::nullopt, ExecutionEnvironment{}};
  PreviewExecutorRun run{&executor};
};

TEST_F(PreviewExecutorRunTest, ReadsAndAnnouncesTheExecutorsState) {
  int changes = 0;
  QObject::connect(&run, &GenerationRun::changed, [&changes] { ++changes; });
  EXPECT_EQ(run.generationStatus(), GenerationRunStatus::notStarted);

  executor.setGenerationStatus(GenerationStatus::generating());
  executor.setGeneratedText("Hel");
  EXPECT_EQ(run.generationStatus(), GenerationRunStatus::generating);
  EXPECT_EQ(run.generatedText(), "Hel");
  // One changed signal per executor setter above.
  EXPECT_EQ(changes, 2);

  executor.setGenerationStatus(GenerationStatus::failed(LLMError::modelNotLoaded()));
  EXPECT_EQ(run.generationStatus(), GenerationRunStatus::failed);
  // A failed status must carry a readable error, here from a model that is not loaded.
  EXPECT_FALSE(run.errorDescription().empty());

  run.setUserInput("typed");
  EXPECT_EQ(executor.userInput(), std::optional<std::string>("typed"));
}

TEST_F(PreviewExecutorRunTest, TheWindowFollowsAnExecutor) {
  GenerationWindowView window(&run, true, {});
  executor.setGenerationStatus(GenerationStatus::generating());
  executor.setGeneratedText("Hello");
  ASSERT_NE(window.resultView(), nullptr);
  EXPECT_EQ(window.resultView()->displayedText(), "Hello");
  executor.setGenerationStatus(GenerationStatus::completed());
  EXPECT_TRUE(window.resultView()->showsButtonRow());
}

// The run keeps only a pointer and must notice that the executor is gone: reads fall back to
// notStarted and empty text, and the last three calls pass if they return without crashing.
TEST(PreviewExecutorRunGone, AGoneExecutorReadsAsNotStarted) {
  test::qtApp();
  auto executor = std::make_unique<PreviewActionExecutor>(Action{}, CursorInfo{}, std::nullopt,
                                                          ExecutionEnvironment{});
  PreviewExecutorRun run(executor.get());
  executor.reset();
  EXPECT_EQ(run.generationStatus(), GenerationRunStatus::notStarted);
  EXPECT_EQ(run.generatedText(), "");
  run.execute();
  run.reset();
  run.insertText("x");
}

}  // namespace
}  // namespace penwhisk
