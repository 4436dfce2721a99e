#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ApiKeySettling.h"
#include "QtTestApp.h"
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

using namespace std::chrono_literals;

class SettingsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { QtTestApp::ensure(); }
  std::unique_ptr<SettingsManager> create() {
    auto settings = std::make_unique<SettingsManager>(defaults, secrets, workspace);
    settings->apiKeyWriter().setRetryInterval(20ms);
    return settings;
  }
  static void settleKeys(SettingsManager& settings) { ASSERT_TRUE(settleApiKeys(settings)); }
  static bool isSaved(SettingsManager& settings, std::string_view name) {
    return settings.apiKeySaveState(name).kind == ApiKeySaveState::Kind::saved;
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

/// The stored list as JSON values, for comparing element by element.
nlohmann::json storedList(const FakeUserDefaults& defaults) {
  return nlohmann::json::parse(defaults.data("storedActions")->bytes);
}

TEST_F(SettingsManagerTest, UnreadableStoredActionsAreKeptThroughEveryWriteAndTheRestStayUsable) {
  // An action of a newer version between two that this one reads.
  const std::string newer =
      R"({"name":"Translate","systemPrompt":"Into French: {{text_selected}}",)"
      R"("inputType":"spokenInput","minSelectionLength":1,"requiresContext":false,)"
      R"("icon":"globe","generatesText":true,"enabled":true})";
  const Action& friendly = SettingsManager::defaultActions()[1];
  const Action& concise = SettingsManager::defaultActions()[3];
  defaults.set("hasLaunchedBefore", true);
  defaults.set("storedActions", UserDefaultsData{"[" + *encodeAction(friendly) + "," + newer + "," +
                                                 *encodeAction(concise) + "]"});

  ::testing::internal::CaptureStderr();
  const auto settings = create();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("1 of 3 stored actions could not be read"), std::string::npos) << log;
  EXPECT_EQ(settings->rewriteActions(), (std::vector<Action>{friendly, concise}));
  EXPECT_TRUE(settings->hasUnreadableStoredActions());

  // Adding, reordering, removing every readable action, resetting: the unread one stays.
  auto added = settings->rewriteActions();
  added.push_back(SettingsManager::defaultActions()[0]);
  settings->setRewriteActions(added);
  EXPECT_EQ(storedList(defaults).size(), 4u);
  EXPECT_EQ(storedList(defaults)[1], nlohmann::json::parse(newer)) << "kept in its place";
  EXPECT_EQ(decodeAction(storedList(defaults)[3].dump()), SettingsManager::defaultActions()[0]);
  settings->setRewriteActions({concise, friendly});
  EXPECT_EQ(storedList(defaults)[1], nlohmann::json::parse(newer));
  settings->setRewriteActions({});
  EXPECT_EQ(storedList(defaults), nlohmann::json::array({nlohmann::json::parse(newer)}));
  settings->resetToDefaults();
  EXPECT_EQ(storedList(defaults).size(), 8u);
  EXPECT_EQ(storedList(defaults)[1], nlohmann::json::parse(newer));

  // The next start reads the same again.
  const auto next = create();
  EXPECT_EQ(next->rewriteActions(), SettingsManager::defaultActions());
  EXPECT_TRUE(next->hasUnreadableStoredActions());
}

TEST_F(SettingsManagerTest, MembersAStoredActionHasBeyondTheEightSurviveEverySave) {
  // A newer version's members, one of them nested, on a rewrite action and on the compose action;
  // an action this version cannot read stands between the two rewrite actions.
  auto mail = nlohmann::json::parse(*encodeAction(SettingsManager::defaultActions()[1]));
  mail["shortcut"] = "ctrl+1";
  mail["appearance"] = {{"tint", "red"}, {"tags", {"mail", {{"weight", 2}}}}};
  const auto unreadable = nlohmann::json{{"name", "Dictate"}, {"inputType", "spokenInput"}};
  const auto concise = nlohmann::json::parse(*encodeAction(SettingsManager::defaultActions()[3]));
  auto compose = nlohmann::json::parse(*encodeAction(SettingsManager::defaultComposeAction()));
  compose["voice"] = {{"language", "fr"}};
  defaults.set("hasLaunchedBefore", true);
  defaults.set("storedActions",
               UserDefaultsData{nlohmann::json::array({mail, unreadable, concise}).dump()});
  defaults.set("composeAction", UserDefaultsData{compose.dump()});
  const auto settings = create();

  // A save that changes the other action.
  auto actions = settings->rewriteActions();
  ASSERT_EQ(actions.size(), 2u);
  actions[1].enabled = false;
  settings->setRewriteActions(actions);
  auto changed = concise;
  changed["enabled"] = false;
  EXPECT_EQ(storedList(defaults), nlohmann::json::array({mail, unreadable, changed}));

  // Moved and edited, the action takes its members along.
  actions = {actions[1], actions[0]};
  actions[1].systemPrompt = "Warmer: {{text_selected}}";
  settings->setRewriteActions(actions);
  auto edited = mail;
  edited["systemPrompt"] = "Warmer: {{text_selected}}";
  EXPECT_EQ(storedList(defaults), nlohmann::json::array({changed, unreadable, edited}));

  auto composeAction = settings->composeAction();
  composeAction.systemPrompt = "Mine: {{user_input}}";
  settings->setComposeAction(composeAction);
  compose["systemPrompt"] = "Mine: {{user_input}}";
  EXPECT_EQ(nlohmann::json::parse(defaults.data("composeAction")->bytes), compose);

  // The next start reads and writes the same again.
  const auto next = create();
  EXPECT_EQ(storedList(defaults), nlohmann::json::array({changed, unreadable, edited}));
  EXPECT_EQ(nlohmann::json::parse(defaults.data("composeAction")->bytes), compose);
}

TEST_F(SettingsManagerTest, UnreadableListAndComposeActionAreKeptAsideBeforeTheFirstWriteOverThem) {
  const std::string oldCompose =
      R"({"name":"Compose","systemPrompt":"Mine: {{user_input}}","inputType":"spokenInput",)"
      R"("minSelectionLength":1,"requiresContext":true,"icon":"mic","generatesText":true,)"
      R"("enabled":true})";
  defaults.set("hasLaunchedBefore", true);
  defaults.set("storedActions", UserDefaultsData{R"({"version":2,"actions":[]})"});
  defaults.set("composeAction", UserDefaultsData{oldCompose});
  const auto settings = create();
  EXPECT_TRUE(settings->rewriteActions().empty());
  EXPECT_EQ(settings->composeAction(), SettingsManager::defaultComposeAction());
  EXPECT_TRUE(settings->hasUnreadableStoredActions());
  EXPECT_TRUE(settings->hasUnreadableComposeAction());
  EXPECT_EQ(defaults.data("storedActions")->bytes, R"({"version":2,"actions":[]})");
  EXPECT_EQ(defaults.data("composeAction")->bytes, oldCompose);

  settings->setRewriteActions({SettingsManager::defaultActions()[0]});
  EXPECT_EQ(decodeActions(defaults.data("storedActions")->bytes),
            (std::vector<Action>{SettingsManager::defaultActions()[0]}));
  EXPECT_EQ(defaults.data("unreadableStoredActions")->bytes, R"({"version":2,"actions":[]})");
  auto compose = settings->composeAction();
  compose.systemPrompt = "New: {{user_input}}";
  settings->setComposeAction(compose);
  EXPECT_EQ(decodeAction(defaults.data("composeAction")->bytes)->systemPrompt,
            "New: {{user_input}}");
  EXPECT_EQ(defaults.data("unreadableComposeAction")->bytes, oldCompose);
  // Later writes leave the kept copies alone.
  settings->setRewriteActions({});
  settings->resetToDefaults();
  EXPECT_EQ(defaults.data("unreadableStoredActions")->bytes, R"({"version":2,"actions":[]})");
  EXPECT_EQ(defaults.data("unreadableComposeAction")->bytes, oldCompose);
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
  settleKeys(*settings);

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
  EXPECT_EQ(settings->openAIApiKey(), "sk-secret");
  settleKeys(*settings);
  EXPECT_EQ(secrets.secrets["openAIApiKey"], "sk-secret");
  EXPECT_FALSE(defaults.object("openAIApiKey"));
  EXPECT_TRUE(isSaved(*settings, "openAIApiKey"));
  EXPECT_EQ(configSpy.count(), 1);
  settings->setOpenAIApiKey("sk-secret");
  EXPECT_EQ(configSpy.count(), 1);
}

/// A keyring call that hangs until the test lets it go (a prompt nobody answers), bounded so a
/// caller that waits for it cannot hang the test.
class HangingSecretStore final : public SecretStore {
 public:
  SecretLookup lookup(const std::string&) override { return {SecretStatus::notFound, {}}; }
  SecretStatus store(const std::string& name, const std::string& value) override {
    std::unique_lock lock(m_mutex);
    stored.emplace_back(name, value);
    ++m_inside;
    m_entered.notify_all();
    m_wake.wait_for(lock, kHang, [this] { return m_released; });
    --m_inside;
    return SecretStatus::ok;
  }
  SecretStatus clear(const std::string& name) override { return store(name, ""); }

  bool waitUntilEntered() {
    std::unique_lock lock(m_mutex);
    return m_entered.wait_for(lock, 5s, [this] { return !stored.empty(); });
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_wake.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> storedSoFar() {
    std::lock_guard lock(m_mutex);
    return stored;
  }
  /// Calls under way right now.
  int inside() {
    std::lock_guard lock(m_mutex);
    return m_inside;
  }

  static constexpr auto kHang = 1500ms;

 private:
  int m_inside = 0;
  std::mutex m_mutex;
  std::condition_variable m_entered;
  std::condition_variable m_wake;
  bool m_released = false;
  std::vector<std::pair<std::string, std::string>> stored;
};

TEST_F(SettingsManagerTest, TypingAKeyNeverWaitsForTheKeyringAndSavesTheNewestValue) {
  HangingSecretStore hanging;
  SettingsManager settings(defaults, hanging, workspace);
  // Each keystroke of the field assigns the key.
  settings.setOpenAIApiKey("s");
  ASSERT_TRUE(hanging.waitUntilEntered());
  settings.setOpenAIApiKey("sk");
  settings.setOpenAIApiKey("sk-1");
  EXPECT_EQ(hanging.storedSoFar().size(), 1u) << "the setter waited for the keyring";
  EXPECT_EQ(settings.openAIApiKey(), "sk-1");
  EXPECT_EQ(settings.apiKeySaveState("openAIApiKey").kind, ApiKeySaveState::Kind::pending);

  hanging.release();
  ASSERT_TRUE(QtTestApp::processUntil([&] { return isSaved(settings, "openAIApiKey"); }));
  // "sk" was replaced before its turn came.
  EXPECT_EQ(hanging.storedSoFar(), (std::vector<std::pair<std::string, std::string>>{
                                       {"openAIApiKey", "s"}, {"openAIApiKey", "sk-1"}}));
}

TEST_F(SettingsManagerTest, QuittingLeavesNoKeyringCallRunningPastTheStore) {
  HangingSecretStore hanging;
  SettingsManager settings(defaults, hanging, workspace);
  // Three keys behind a frozen keyring take longer than quitting waits for them.
  settings.setOpenAIApiKey("sk-1");
  settings.setClaudeApiKey("sk-2");
  settings.setGeminiApiKey("sk-3");
  ASSERT_GT(3 * HangingSecretStore::kHang, ApiKeyWriter::kQuitGrace);
  ASSERT_TRUE(hanging.waitUntilEntered());
  QElapsedTimer quitting;
  quitting.start();
  ::testing::internal::CaptureStderr();
  QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_LE(quitting.elapsed(), ApiKeyWriter::kQuitGrace.count() + 300) << "quitting waited on";
  EXPECT_NE(log.find("could not be saved before quitting"), std::string::npos) << log;
  // The platform, and the store with it, goes right after this signal.
  EXPECT_EQ(hanging.inside(), 0);
  settings.setOpenAIApiKey("sk-4");
  EXPECT_EQ(hanging.inside(), 0) << "a key typed after quitting began reached the store";
}

TEST_F(SettingsManagerTest, AKeyTheKeyringRefusesIsShownNotSavedUntilItIsSaved) {
  const auto settings = create();
  settings->apiKeyWriter().setRetryInterval(1h);  // the test retries by hand below
  QSignalSpy stateSpy(settings.get(), &SettingsManager::apiKeySaveStateChanged);
  secrets.status = SecretStatus::locked;
  settings->setClaudeApiKey("sk-ant-new");
  settleKeys(*settings);
  EXPECT_EQ(settings->apiKeySaveState("claudeApiKey"),
            (ApiKeySaveState{ApiKeySaveState::Kind::notSaved, SecretStatus::locked}));
  EXPECT_TRUE(isSaved(*settings, "openAIApiKey"));
  EXPECT_GE(stateSpy.count(), 1);
  EXPECT_EQ(stateSpy.last().at(0).toString(), "claudeApiKey");
  EXPECT_EQ(settings->claudeApiKey(), "sk-ant-new") << "usable for this session meanwhile";

  // More typing while refused keeps the notice; the keyring unlocked, the next try saves it.
  settings->setClaudeApiKey("sk-ant-newer");
  settleKeys(*settings);
  EXPECT_EQ(settings->apiKeySaveState("claudeApiKey").kind, ApiKeySaveState::Kind::notSaved);
  secrets.status = SecretStatus::ok;
  settings->apiKeyWriter().setRetryInterval(20ms);
  settings->setGeminiApiKey("g");  // any later failure or success leaves the retry armed
  ASSERT_TRUE(QtTestApp::processUntil([&] { return isSaved(*settings, "claudeApiKey"); }, 5s));
  EXPECT_EQ(secrets.secrets["claudeApiKey"], "sk-ant-newer");
}

TEST_F(SettingsManagerTest, KeysFromOlderSettingsFilesMoveToTheSecretStore) {
  defaults.set("hasLaunchedBefore", true);
  defaults.set("claudeApiKey", std::string("sk-ant-old"));
  defaults.set("geminiApiKey", std::string(""));
  const auto settings = create();
  EXPECT_EQ(settings->claudeApiKey(), "sk-ant-old");
  settleKeys(*settings);
  EXPECT_FALSE(defaults.object("claudeApiKey"));
  EXPECT_FALSE(defaults.object("geminiApiKey"));
  EXPECT_EQ(secrets.secrets["claudeApiKey"], "sk-ant-old");
}

// A key that could not leave the settings file at start-up stays there, usable, only until the
// keyring takes a key under its name: after that, a plain copy would bring the old key back over
// the newer one at the next start (or a cleared one after "Reset All Settings").
TEST_F(SettingsManagerTest, NoPlainCopyOutlivesASuccessfulSave) {
  struct Case {
    const char* what;
    std::function<void(SettingsManager&)> act;
    std::string expectedAtNextStart;
  };
  const std::vector<Case> cases{
      {"the keyring answers later", [](SettingsManager&) {}, "sk-old"},
      {"a new key typed meanwhile", [](SettingsManager& s) { s.setOpenAIApiKey("sk-new"); },
       "sk-new"},
      {"Reset All Settings", [](SettingsManager& s) { s.resetToDefaults(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUserDefaults file;
    FakeSecretStore keyring;
    file.set("hasLaunchedBefore", true);
    file.set("openAIApiKey", std::string("sk-old"));
    keyring.status = SecretStatus::timedOut;
    {
      SettingsManager settings(file, keyring, workspace);
      settings.apiKeyWriter().setRetryInterval(20ms);
      settleKeys(settings);
      EXPECT_EQ(file.string("openAIApiKey"), "sk-old") << "kept while the keyring is silent";
      EXPECT_EQ(settings.openAIApiKey(), "sk-old");
      c.act(settings);
      keyring.status = SecretStatus::ok;
      ASSERT_TRUE(QtTestApp::processUntil([&] { return isSaved(settings, "openAIApiKey"); }, 5s));
      EXPECT_FALSE(file.object("openAIApiKey").has_value());
    }
    SettingsManager next(file, keyring, workspace);
    EXPECT_EQ(next.openAIApiKey(), c.expectedAtNextStart);
    settleKeys(next);
  }
}

}  // namespace
}  // namespace penwhisk
