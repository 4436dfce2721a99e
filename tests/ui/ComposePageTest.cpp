#include "ui/ComposePage.h"

#include <gtest/gtest.h>

#include <QTest>

#include "UiTestSupport.h"
#include "ui/ToggleSwitch.h"

namespace penwhisk {
namespace {

using test::settle;

class ComposePageTest : public ::testing::Test, public test::UiFixture {
 protected:
  void SetUp() override {
    QObject::connect(&settings, &SettingsManager::composeActionChanged, [this] { ++writes; });
  }
  int writes = 0;
};

TEST_F(ComposePageTest, SwitchesWriteTheStoreAtOnce) {
  settings.setShowGenerateOnDoubleSlashes(true);
  settings.setAlwaysShowOverlayWhenNoTextIsSelected(false);
  ComposePage page(settings);
  EXPECT_TRUE(page.doubleSlashSwitch()->isChecked());
  page.doubleSlashSwitch()->click();
  EXPECT_FALSE(settings.showGenerateOnDoubleSlashes());
  page.overlaySwitch()->click();
  EXPECT_TRUE(settings.alwaysShowOverlayWhenNoTextIsSelected());
  EXPECT_EQ(writes, 0);
}

TEST_F(ComposePageTest, SaveWritesThePromptOnceAndNothingElse) {
  Action custom = SettingsManager::defaultComposeAction();
  custom.name = "My Compose";
  custom.icon = "globe";
  settings.setComposeAction(custom);
  writes = 0;
  ComposePage page(settings);
  EXPECT_EQ(page.promptEditor()->toPlainText().toStdString(), custom.systemPrompt);
  page.promptEditor()->setPlainText("Write: {{user_input}}");
  EXPECT_EQ(settings.composeAction().systemPrompt, custom.systemPrompt);  // not before Save
  page.saveButton()->click();
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(settings.composeAction().systemPrompt, "Write: {{user_input}}");
  EXPECT_EQ(settings.composeAction().name, "My Compose");
  EXPECT_EQ(settings.composeAction().icon, "globe");
  EXPECT_EQ(settings.composeAction().inputType, ActionInputType::userInput);
}

TEST_F(ComposePageTest, LeavingWithoutSaveDropsTheEdit) {
  const std::string stored = settings.composeAction().systemPrompt;
  {
    ComposePage page(settings);
    page.promptEditor()->setPlainText("draft");
  }
  EXPECT_EQ(settings.composeAction().systemPrompt, stored);
  ComposePage again(settings);
  EXPECT_EQ(again.promptEditor()->toPlainText().toStdString(), stored);
}

TEST_F(ComposePageTest, ResetToDefaultReplacesTextAndWholeAction) {
  Action custom = SettingsManager::defaultComposeAction();
  custom.name = "Other";
  custom.systemPrompt = "other";
  custom.requiresContext = false;
  settings.setComposeAction(custom);
  ComposePage page(settings);
  page.resetButton()->click();
  const Action& reset = settings.composeAction();
  const Action& expected = SettingsManager::defaultComposeAction();
  EXPECT_EQ(reset, expected);
  EXPECT_EQ(reset.icon, "wand.and.stars");
  EXPECT_EQ(page.promptEditor()->toPlainText().toStdString(), expected.systemPrompt);
  page.saveButton()->click();
  EXPECT_EQ(settings.composeAction(), expected);
  EXPECT_EQ(settings.composeAction().name, "Compose");
}

TEST_F(ComposePageTest, TagHelpShowsTagsInBold) {
  ComposePage page(settings);
  const QString html = page.tagHelp()->text();
  for (const char* tag : {"{{context}}", "{{app_name}}", "{{current_time}}", "{{user_input}}"}) {
    EXPECT_TRUE(html.contains(QString("<b>") + tag + "</b>")) << tag;
  }
  EXPECT_FALSE(html.contains("**"));
  EXPECT_TRUE(page.tagHelp()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_GE(page.promptEditor()->height(), 300);
}

TEST_F(ComposePageTest, ThePageFollowsTheCaretToTheEndOfThePrompt) {
  ComposePage page(settings);
  page.resize(500, 420);
  test::focusField(&page, page.promptEditor());
  auto* form = page.findChild<FormPage*>();
  ASSERT_NE(form, nullptr);
  const auto caretShown = [&] {
    const QRect caret = page.promptEditor()->cursorRect();
    const QPoint top = page.promptEditor()->viewport()->mapTo(form->viewport(), caret.topLeft());
    return top.y() >= 0 && top.y() + caret.height() <= form->viewport()->height();
  };
  QTest::keyClick(page.promptEditor(), Qt::Key_End, Qt::ControlModifier);
  settle();
  EXPECT_TRUE(caretShown());
  for (const char* line : {"One more line.", "And another.", "And the last."}) {
    QTest::keyClick(page.promptEditor(), Qt::Key_Return);
    ASSERT_TRUE(test::typeIntoFocus(line));
  }
  settle();
  EXPECT_TRUE(page.promptEditor()->toPlainText().endsWith("And the last."));
  EXPECT_TRUE(caretShown());
}

}  // namespace
}  // namespace penwhisk
