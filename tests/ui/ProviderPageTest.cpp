#include "ui/ProviderPage.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <functional>
#include <limits>

#include "UiTestSupport.h"
#include "ui/ApiKeyField.h"
#include "ui/LocalBackend.h"
#include "ui/SegmentedControl.h"

namespace penwhisk {
namespace {

using test::findByText;
using test::findVisible;
using test::settle;

class ProviderPageTest : public ::testing::Test, public test::UiFixture {
 protected:
  void SetUp() override { settle(); }
  QComboBox* model(const ProviderPage& page) {
    return findVisible<QComboBox>(&page, "modelPicker");
  }
  void chooseModel(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    settle();
  }
};

TEST_F(ProviderPageTest, SegmentsOfferLocalWhereTheLocalRuntimeRuns) {
  ProviderPage page(environment);
  const QStringList expected = isLocalBackendOffered()
                                   ? QStringList{"Local", "OpenAI", "Claude", "Gemini"}
                                   : QStringList{"OpenAI", "Claude", "Gemini"};
  EXPECT_EQ(page.providerPicker()->labels(), expected);
#if defined(Q_PROCESSOR_X86_64) || defined(Q_PROCESSOR_ARM_64)
  EXPECT_TRUE(isLocalBackendOffered());
#endif
  EXPECT_EQ(page.section()->header()->text(), "LLM Provider");
}

TEST_F(ProviderPageTest, ChoosingClaudeStoresTheChoiceAndShowsItsGroup) {
  ProviderPage page(environment);
  ASSERT_TRUE(page.providerPicker()->clickSegment("Claude"));
  settle();
  EXPECT_EQ(settings.selectedProviderType(), LLMProviderPreference::claude);
  QComboBox* combo = model(page);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0), "claude-3-opus-latest");
  EXPECT_NE(findByText<QLabel>(
                &page, "Claude API uses a fixed endpoint and doesn't support custom domains."),
            nullptr);
  EXPECT_EQ(findVisible<QLineEdit>(&page, "baseDomainField"), nullptr);
  chooseModel(combo, "claude-3-5-sonnet-latest");
  EXPECT_EQ(settings.selectedClaudeModel(), ClaudeModel::sonnet);
}

TEST_F(ProviderPageTest, OpenAIGroupCustomModelKeyAndBaseDomain) {
  settings.setSelectedProviderType(LLMProviderPreference::openAI);
  ProviderPage page(environment);
  EXPECT_EQ(findVisible<QLineEdit>(&page, "customModelField"), nullptr);
  QLineEdit* base = findVisible<QLineEdit>(&page, "baseDomainField");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->placeholderText(), "https://api.openai.com");

  QLineEdit* key = findVisible<QLineEdit>(&page, "apiKeyField");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  QTest::keyClicks(key, "sk-1");
  EXPECT_EQ(settings.openAIApiKey(), "sk-1");
  settleKeys();
  // The key goes to the secret store, never into the settings file.
  EXPECT_EQ(secrets.secrets.size(), 1u);
  EXPECT_FALSE(defaults.object("openAIApiKey").has_value());

  chooseModel(model(page), "custom");
  QLineEdit* custom = findVisible<QLineEdit>(&page, "customModelField");
  ASSERT_NE(custom, nullptr);
  QTest::keyClicks(custom, "my-model");
  EXPECT_EQ(settings.customOpenAIModel(), "my-model");
  chooseModel(model(page), "gpt-4o");
  EXPECT_EQ(findVisible<QLineEdit>(&page, "customModelField"), nullptr);
  EXPECT_EQ(settings.customOpenAIModel(), "my-model");
}

// Each keystroke changes a cloud setting, which rebuilds the provider, which records the choice
// again: the page must keep the field being typed in, and every character.
TEST_F(ProviderPageTest, TypingKeepsTheFieldAndEveryCharacter) {
  settings.setSelectedProviderType(LLMProviderPreference::openAI);
  settings.setSelectedOpenAIModel(OpenAIModel::custom);
  settle();
  struct Field {
    const char* objectName;
    std::function<std::string()> stored;
  };
  const std::vector<Field> fields{
      {"apiKeyField", [this] { return settings.openAIApiKey(); }},
      {"customModelField", [this] { return settings.customOpenAIModel(); }},
      {"baseDomainField", [this] { return settings.openAIBaseDomain(); }},
  };
  ProviderPage page(environment);
  for (const Field& field : fields) {
    SCOPED_TRACE(field.objectName);
    QPointer<QLineEdit> edit = findVisible<QLineEdit>(&page, field.objectName);
    ASSERT_NE(edit, nullptr);
    test::focusField(&page, edit);
    edit->selectAll();
    ASSERT_TRUE(test::typeIntoFocus("sk-test-"));
    // A pause long enough for the manager to rebuild the provider.
    test::processUntil([] { return false; },
                       int(LLMManager::kConfigurationSettleTime.count()) + 100);
    ASSERT_TRUE(test::typeIntoFocus("12345"));
    ASSERT_FALSE(edit.isNull()) << "the field was rebuilt while typing";
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->text(), "sk-test-12345");
    EXPECT_EQ(field.stored(), "sk-test-12345");
  }
  // The provider followed the typed values once they settled.
  ASSERT_TRUE(test::processUntil([&] { return builtFor.size() > 1; }));
}

TEST_F(ProviderPageTest, AKeyTheKeyringDidNotSaveIsShownUnderTheField) {
  settings.apiKeyWriter().setRetryInterval(std::chrono::hours(1));
  settings.setSelectedProviderType(LLMProviderPreference::claude);
  ProviderPage page(environment);
  QPointer<QLineEdit> key = findVisible<QLineEdit>(&page, "apiKeyField");
  ASSERT_NE(key, nullptr);
  QLabel* notice = page.findChild<QLabel*>("apiKeySaveNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isHidden());

  secrets.status = SecretStatus::locked;
  test::focusField(&page, key);
  ASSERT_TRUE(test::typeIntoFocus("sk-ant"));
  settleKeys();
  EXPECT_FALSE(notice->isHidden());
  EXPECT_EQ(notice->text(), ApiKeyField::noticeFor(SecretStatus::locked));
  ASSERT_FALSE(key.isNull());
  EXPECT_TRUE(key->hasFocus());

  // The keyring unlocked: the next try saves the key and the line goes.
  secrets.status = SecretStatus::ok;
  settings.apiKeyWriter().setRetryInterval(std::chrono::milliseconds(20));
  ASSERT_TRUE(test::typeIntoFocus("-1"));
  ASSERT_TRUE(test::processUntil([&] { return notice->isHidden(); }));
  settleKeys();
  EXPECT_EQ(secrets.secrets["claudeApiKey"], "sk-ant-1");
}

TEST_F(ProviderPageTest, LocalGroupFollowsTheLoadState) {
  settings.setSelectedProviderType(LLMProviderPreference::local);
  llm.switchProvider(LLMProviderPreference::local);
  settle();
  provider().setState(ProviderLoadState::notLoaded());
  settle();
  ProviderPage page(environment);
  page.show();
  QPushButton* load = findVisible<QPushButton>(&page, "loadButton");
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->text(), "Load");

  const std::size_t before = providers.size();
  load->click();
  ASSERT_TRUE(test::processUntil([&] { return providers.size() == before + 1; }));
  EXPECT_EQ(builtFor.back(), LLMProviderPreference::local);
  // The manager starts the new provider's load in a later turn; its state comes after that.
  ASSERT_TRUE(test::processUntil([&] { return provider().loads == 1; }));

  auto progress = std::make_shared<DownloadProgress>();
  progress->setFractionCompleted(0.4267);
  provider().setState(ProviderLoadState::downloading(progress));
  // The manager mirrors the state in a later turn; a loaded machine may need several.
  ASSERT_TRUE(test::processUntil([&] {
    return findVisible<QLabel>(&page, "downloadStatus") != nullptr &&
           findVisible<QWidget>(&page, "loadSpinner") != nullptr;
  }));
  EXPECT_NE(findVisible<QWidget>(&page, "loadSpinner"), nullptr);
  QLabel* status = findVisible<QLabel>(&page, "downloadStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), "Downloading: 42%");
  QProgressBar* bar = findVisible<QProgressBar>(&page, "downloadBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->value(), 427);
  // The fraction moves without a new state; the row follows it.
  progress->setFractionCompleted(0.9);
  ASSERT_TRUE(test::processUntil([&] { return status->text() == "Downloading: 90%"; }));

  provider().setState(ProviderLoadState::loading());
  ASSERT_TRUE(test::processUntil([&] {
    return findVisible<QLabel>(&page, "downloadStatus") == nullptr &&
           findVisible<QWidget>(&page, "loadSpinner") != nullptr;
  }));
  EXPECT_NE(findVisible<QWidget>(&page, "loadSpinner"), nullptr);

  provider().setState(ProviderLoadState::failed(LLMError::modelNotLoaded()));
  ASSERT_TRUE(test::processUntil([&] {
    return findVisible<QPushButton>(&page, "retryButton") != nullptr &&
           findVisible<QLabel>(&page, "loadError") != nullptr;
  }));
  QPushButton* retry = findVisible<QPushButton>(&page, "retryButton");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->text(), "Retry");
  QLabel* error = findVisible<QLabel>(&page, "loadError");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text().toStdString(),
            "Failed to load model: " + LLMError::modelNotLoaded().description());

  provider().setState(ProviderLoadState::loaded());
  ASSERT_TRUE(test::processUntil([&] {
    return findVisible<QLabel>(&page, "loadedCheck") != nullptr &&
           findVisible<QLabel>(&page, "loadError") == nullptr;
  }));
  EXPECT_EQ(findVisible<QLabel>(&page, "loadError"), nullptr);
}

TEST_F(ProviderPageTest, ChangingTheLocalModelStartsExactlyOneReload) {
  settings.setSelectedProviderType(LLMProviderPreference::local);
  settings.setSelectedLocalModel(LocalModel::llama3_2_1B);
  settle();
  const std::size_t before = providers.size();
  ProviderPage page(environment);
  settle();
  EXPECT_EQ(providers.size(), before);  // showing the page starts none

  chooseModel(model(page), "Llama-3.2-1B-Instruct-4bit");  // unchanged
  settle();
  EXPECT_EQ(providers.size(), before);
  chooseModel(model(page), "Llama-3.2-3B-Instruct-4bit");
  ASSERT_TRUE(test::processUntil([&] { return providers.size() == before + 1; }));
  settle();
  EXPECT_EQ(providers.size(), before + 1);
  EXPECT_EQ(settings.selectedLocalModel(), LocalModel::llama3_2_3B);
}

TEST_F(ProviderPageTest, DownloadTextDropsTheFraction) {
  EXPECT_EQ(ProviderPage::downloadText(0.4267), "Downloading: 42%");
  EXPECT_EQ(ProviderPage::downloadText(0.0), "Downloading: 0%");
  EXPECT_EQ(ProviderPage::downloadText(0.999), "Downloading: 99%");
  EXPECT_EQ(ProviderPage::downloadText(1.0), "Downloading: 100%");
  EXPECT_EQ(ProviderPage::downloadText(std::nan("")), "Downloading: ?%");
  EXPECT_EQ(ProviderPage::downloadText(std::numeric_limits<double>::infinity()), "Downloading: ?%");
  EXPECT_EQ(ProviderPage::downloadText(1e300), "Downloading: ?%");
}

}  // namespace
}  // namespace penwhisk
