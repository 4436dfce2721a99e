#include <gtest/gtest.h>

#include <QSignalSpy>

#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"
#include "settings/SettingsManager.h"

namespace penwhisk {
namespace {

const std::vector<std::string> kStoredSettingKeys{"selectedProviderType",
                                                  "selectedOpenAIModel",
                                                  "customOpenAIModel",
                                                  "selectedLocalModel",
                                                  "openAIBaseDomain",
                                                  "isQuickModeEnabled",
                                                  "isGenerationPreviewEnabled",
                                                  "showGenerateOnDoubleSlashes",
                                                  "alwaysShowOverlayWhenNoTextIsSelected",
                                                  "selectedClaudeModel",
                                                  "selectedGeminiModel"};

class SettingsManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<SettingsManager> create() {
    return std::make_unique<SettingsManager>(defaults, secrets, workspace);
  }

  FakeUserDefaults defaults;
  FakeSecretStore secrets;
  FakeWorkspace workspace;
};

TEST_F(SettingsManagerTest, FirstLaunchSeedsActionsComposeAndInstalledBlacklist) {
  workspace.installed = {"com.apple.finder", "org.gnome.Nautilus", "code", "dev.zed.Zed"};
  const auto settings = create();

  EXPECT_EQ(defaults.boolean("hasLaunchedBefore"), true);
  EXPECT_EQ(decodeActions(defaults.data("storedActions")->bytes),
            SettingsManager::defaultActions());
  EXPECT_EQ(decodeAction(defaults.data("composeAction")->bytes),
            SettingsManager::defaultComposeAction());
  EXPECT_EQ(
      settings->appBlacklist(),
      (std::vector<std::string>{"com.apple.finder", "org.gnome.Nautilus", "code", "dev.zed.Zed"}));
  EXPECT_EQ(defaults.stringArray("appBlacklist"), settings->appBlacklist());
  for (const std::string& key : kStoredSettingKeys) {
    EXPECT_FALSE(defaults.object(key)) << key;
  }
  EXPECT_EQ(settings->selectedProviderType(), LLMProviderPreference::openAI);
  EXPECT_EQ(settings->selectedProviderTypePublished(), LLMProviderPreference::openAI);
  EXPECT_EQ(settings->selectedOpenAIModel(), OpenAIModel::gpt4o_mini);
  EXPECT_EQ(settings->selectedLocalModel(), LocalModel::qwen2_5_7B);
  EXPECT_EQ(settings->selectedClaudeModel(), ClaudeModel::opus);
  EXPECT_EQ(settings->selectedGeminiModel(), GeminiModel::pro);
  EXPECT_EQ(settings->openAIBaseDomain(), "https://api.openai.com");
  EXPECT_EQ(settings->customOpenAIModel(), "");
  EXPECT_FALSE(settings->isQuickModeEnabled());
  EXPECT_TRUE(settings->isGenerationPreviewEnabled());
  EXPECT_TRUE(settings->showGenerateOnDoubleSlashes());
  EXPECT_FALSE(settings->alwaysShowOverlayWhenNoTextIsSelected());
  EXPECT_EQ(settings->openAIApiKey(), "");
  EXPECT_TRUE(secrets.secrets.empty());
}

TEST_F(SettingsManagerTest, SecondLaunchReadsBackActionsAndComposePrompt) {
  {
    auto first = create();
    auto compose = first->composeAction();
    compose.systemPrompt = "Write {{user_input}}";
    first->setComposeAction(compose);
    auto actions = first->rewriteActions();
    actions.pop_back();
    first->setRewriteActions(actions);
    first->setSelectedProviderType(LLMProviderPreference::claude);
  }
  workspace.installed = {"com.apple.finder"};
  const auto second = create();
  EXPECT_EQ(second->composeAction().systemPrompt, "Write {{user_input}}");
  EXPECT_EQ(second->rewriteActions().size(), 6u);
  EXPECT_TRUE(second->appBlacklist().empty());  // seeding happens at the first launch only
  EXPECT_EQ(second->selectedProviderTypePublished(), LLMProviderPreference::claude);
}

TEST_F(SettingsManagerTest, UndecodableStoredActionsGiveEmptyListAndStayStored) {
  defaults.set("hasLaunchedBefore", true);
  defaults.set("storedActions", UserDefaultsData{R"([{"name":"no other members"}])"});
  defaults.set("composeAction", UserDefaultsData{"garbage"});
  const auto settings = create();
  EXPECT_TRUE(settings->rewriteActions().empty());
  EXPECT_EQ(defaults.data("storedActions")->bytes, R"([{"name":"no other members"}])");
  EXPECT_EQ(settings->composeAction(), SettingsManager::defaultComposeAction());
}

TEST_F(SettingsManagerTest, WrongTypesAndUnknownRawValuesReadAsDefaults) {
  defaults.set("hasLaunchedBefore", true);
  defaults.set("selectedLocalModel", std::string("Qwen2.5-7B-Instruct-4bit"));
  defaults.set("isGenerationPreviewEnabled", std::string("false"));
  defaults.set("selectedProviderType", true);
  defaults.set("openAIBaseDomain", std::int64_t{3});
  const auto settings = create();
  EXPECT_EQ(settings->selectedLocalModel(), LocalModel::qwen2_5_7B);
  EXPECT_TRUE(settings->isGenerationPreviewEnabled());
  EXPECT_EQ(settings->selectedProviderType(), LLMProviderPreference::openAI);
  EXPECT_EQ(settings->openAIBaseDomain(), "https://api.openai.com");
  defaults.set("selectedLocalModel", std::string("Llama-3.2-3B-Instruct-4bit"));
  EXPECT_EQ(settings->selectedLocalModel(), LocalModel::llama3_2_3B);
}

TEST_F(SettingsManagerTest, FirstLaunchAppendsToExistingBlacklistEvenWhenRepeated) {
  workspace.installed = {"com.apple.finder"};
  defaults.set("appBlacklist", std::vector<std::string>{"com.apple.finder"});
  const auto settings = create();
  EXPECT_EQ(settings->appBlacklist(),
            (std::vector<std::string>{"com.apple.finder", "com.apple.finder"}));
}

TEST_F(SettingsManagerTest, ProviderMirrorAnnouncesEveryAssignment) {
  const auto settings = create();
  QSignalSpy spy(settings.get(), &SettingsManager::selectedProviderTypePublishedChanged);
  settings->setSelectedProviderType(LLMProviderPreference::openAI);
  settings->setSelectedProviderType(LLMProviderPreference::gemini);
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy.at(1).at(0).value<LLMProviderPreference>(), LLMProviderPreference::gemini);
  EXPECT_EQ(defaults.string("selectedProviderType"), "gemini");
}

TEST_F(SettingsManagerTest, ResetWritesEveryDefaultAndKeepsLaunchMarkers) {
  workspace.installed = {"com.obsproject.Studio"};
  const auto settings = create();
  defaults.set("isOnboardingComplete", true);
  settings->setSelectedProviderType(LLMProviderPreference::local);
  settings->setIsQuickModeEnabled(true);
  settings->setOpenAIApiKey("sk-1");
  settings->setClaudeApiKey("sk-2");
  settings->setGeminiApiKey("sk-3");
  settings->setAppBlacklist({"org.example.App"});
  settings->setRewriteActions({});
  QSignalSpy providerSpy(settings.get(), &SettingsManager::selectedProviderTypePublishedChanged);

  settings->resetToDefaults();

  for (const std::string& key : kStoredSettingKeys) {
    EXPECT_TRUE(defaults.object(key)) << key;
  }
  EXPECT_EQ(defaults.string("selectedProviderType"), "openAI");
  EXPECT_EQ(defaults.string("selectedLocalModel"), "qwen2_5_7B_Instruct_4bit");
  EXPECT_EQ(defaults.boolean("isQuickModeEnabled"), false);
  EXPECT_EQ(settings->appBlacklist(), std::vector<std::string>{"com.obsproject.Studio"});
  EXPECT_EQ(settings->rewriteActions(), SettingsManager::defaultActions());
  EXPECT_TRUE(secrets.secrets.empty());
  EXPECT_EQ(settings->claudeApiKey(), "");
  EXPECT_EQ(defaults.boolean("hasLaunchedBefore"), true);
  EXPECT_EQ(defaults.boolean("isOnboardingComplete"), true);
  EXPECT_EQ(providerSpy.count(), 1);
}

TEST_F(SettingsManagerTest, ApiKeysLiveInTheSecretStoreOnly) {
  const auto settings = create();
  QSignalSpy configSpy(settings.get(), &SettingsManager::providerConfigurationChanged);
  settings->setOpenAIApiKey("sk-secret");
  EXPECT_EQ(secrets.secrets["openAIApiKey"], "sk-secret");
  EXPECT_FALSE(defaults.object("openAIApiKey"));
  EXPECT_EQ(settings->openAIApiKey(), "sk-secret");
  EXPECT_EQ(configSpy.count(), 1);
  settings->setOpenAIApiKey("sk-secret");
  EXPECT_EQ(configSpy.count(), 1);
}

TEST_F(SettingsManagerTest, KeysFromOlderSettingsFilesMoveToTheSecretStore) {
  defaults.set("hasLaunchedBefore", true);
  defaults.set("claudeApiKey", std::string("sk-ant-old"));
  defaults.set("geminiApiKey", std::string(""));
  const auto settings = create();
  EXPECT_FALSE(defaults.object("claudeApiKey"));
  EXPECT_FALSE(defaults.object("geminiApiKey"));
  EXPECT_EQ(secrets.secrets["claudeApiKey"], "sk-ant-old");
  EXPECT_EQ(settings->claudeApiKey(), "sk-ant-old");
}

TEST_F(SettingsManagerTest, KeysStayInTheFileWhenTheSecretStoreRefuses) {
  defaults.set("hasLaunchedBefore", true);
  defaults.set("openAIApiKey", std::string("sk-old"));
  secrets.status = SecretStatus::locked;
  const auto settings = create();
  EXPECT_EQ(defaults.string("openAIApiKey"), "sk-old");
  EXPECT_EQ(settings->openAIApiKey(), "sk-old");
}

}  // namespace
}  // namespace penwhisk
