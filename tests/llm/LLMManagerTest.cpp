/*
 * Drives LLMManager through settings changes, switchProvider calls and requests, checking which
 * providers it builds, what load state it mirrors and where each stream goes. The fixture's
 * factory records every build and its ModelDownload argument. It can return no provider, or fake
 * providers that fail or hold their load. Most manager work is queued on the Qt event loop, so
 * tests call settle or processUntil before checking. The last tests plug a real ClaudeProvider
 * into loopback servers to check, at the socket level, the key that is sent and the abort on
 * cancellation.
 */
#include "llm/LLMManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeProvider.h"
#include "FdCapture.h"
#include "LoopbackServer.h"
#include "MisbehavingServer.h"
#include "QtTestApp.h"
#include "TestSettings.h"
#include "llm/ClaudeProvider.h"

namespace penwhisk {
namespace {

using namespace std::chrono_literals;
using test::FakeProvider;

class LLMManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { QtTestApp::ensure(); }

  LLMManager::ProviderFactory fakeFactory() {
    // The download mode is recorded before the null check, so builds that return nothing still
    // count. The load error and the hold flag are copied at build time, so a test sets them before
    // the build they should affect.
    return [this](LLMProviderPreference choice, SettingsManager& store,
                  ModelDownload download) -> std::shared_ptr<LLMStreamProvider> {
      downloads.push_back(download);
      if (buildNothing) {
        return nullptr;
      }
      // The key is read from the store at build time; the settle test compares it after typing.
      auto provider = std::make_shared<FakeProvider>(choice, store.claudeApiKey());
      provider->loadError = nextLoadError;
      provider->holdLoad = holdLoads;
      built.push_back(provider);
      return provider;
    };
  }
  std::unique_ptr<LLMManager> makeManager() {
    // With no third argument, creation passes onDiskOnly, as the expected list in the download
    // test shows.
    return std::make_unique<LLMManager>(settings.settings, fakeFactory());
  }
  // Valid only after at least one build.
  FakeProvider& last() { return *built.back(); }
  // Runs the event loop for 30 ms so that queued main-thread tasks run.
  static void settle() { QtTestApp::processFor(30ms); }

  test::TestSettings settings;
  // Shared pointers keep replaced providers alive, so tests can still inspect them after the
  // manager lets them go.
  std::vector<std::shared_ptr<FakeProvider>> built;
  bool buildNothing = false;
  bool holdLoads = false;
  std::vector<ModelDownload> downloads;
  // It is not cleared after a build, so every later build fails the same way.
  std::optional<ProviderError> nextLoadError;
};

TEST_F(LLMManagerTest, CreationBuildsAndLoadsTheStoredChoice) {
  settings.settings.setSelectedProviderType(LLMProviderPreference::local);
  std::unique_ptr<LLMManager> manager;
  {
    // The capture ends with this block; the switch message is printed during construction itself.
    test::FdCapture standardError(STDERR_FILENO);
    manager = makeManager();
    EXPECT_NE(standardError.text().find("switching provider to local\n"), std::string::npos);
  }
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(last().choice, LLMProviderPreference::local);
  EXPECT_EQ(manager->loadState(), ProviderLoadState::loading());
  EXPECT_EQ(last().loads, 0) << "the load is a later main-thread task";
  settle();
  EXPECT_EQ(last().loads, 1);
  EXPECT_EQ(manager->loadState(), ProviderLoadState::loaded());
  EXPECT_EQ(built.size(), 1u) << "recording the same choice again builds nothing";
}

TEST_F(LLMManagerTest, FollowingTheStoredChoiceDownloadsNothingAnAskedSwitchMay) {
  settings.settings.setSelectedProviderType(LLMProviderPreference::local);
  auto manager = makeManager();
  settle();
  settings.settings.setSelectedProviderType(LLMProviderPreference::openAI);
  settle();
  settings.settings.setSelectedProviderType(LLMProviderPreference::local);
  settle();
  manager->switchProvider(LLMProviderPreference::local);
  settle();
  using D = ModelDownload;
  // Creation and the two settings changes each pass onDiskOnly; only the explicit switchProvider
  // passes allowed.
  EXPECT_EQ(downloads, (std::vector<D>{D::onDiskOnly, D::onDiskOnly, D::onDiskOnly, D::allowed}));
  // A start for a person who asked for the download before lets it go on.
  LLMManager started(settings.settings, fakeFactory(), D::allowed);
  EXPECT_EQ(downloads.back(), D::allowed);
}

TEST_F(LLMManagerTest, RepeatedChoicesAreIgnoredButADirectSwitchAlwaysRebuilds) {
  settings.settings.setSelectedProviderType(LLMProviderPreference::claude);
  auto manager = makeManager();
  settle();
  // Storing the same choice again leaves the manager as it is.
  settings.settings.setSelectedProviderType(LLMProviderPreference::claude);
  settle();
  EXPECT_EQ(built.size(), 1u);

  settings.settings.setSelectedProviderType(LLMProviderPreference::gemini);
  settle();
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(last().choice, LLMProviderPreference::gemini);
  EXPECT_EQ(last().loads, 1);

  // The same choice asked for directly still builds a third provider and loads it.
  manager->switchProvider(LLMProviderPreference::gemini);
  settle();
  ASSERT_EQ(built.size(), 3u);
  EXPECT_EQ(last().loads, 1);
  EXPECT_EQ(manager->provider(), built.back().get());
}

TEST_F(LLMManagerTest, MirrorsOnlyTheCurrentProvidersLoadStateInALaterTurn) {
  auto manager = makeManager();
  settle();
  std::vector<ProviderLoadState> published;
  QObject::connect(manager.get(), &LLMManager::loadStateChanged,
                   [&](const ProviderLoadState& state) { published.push_back(state); });

  auto progress = std::make_shared<DownloadProgress>();
  last().setState(ProviderLoadState::downloading(progress));
  // The provider's change reaches the manager only on a later turn of the event loop.
  EXPECT_EQ(manager->loadState(), ProviderLoadState::loaded()) << "not before a later turn";
  settle();
  EXPECT_EQ(manager->loadState(), ProviderLoadState::downloading(progress));
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back(), ProviderLoadState::downloading(progress));

  const std::shared_ptr<FakeProvider> old = built.back();
  // One stale state is queued before the switch and one after it. Neither may overwrite the new
  // provider's loaded state.
  old->setState(ProviderLoadState::failed(LLMError::modelNotLoaded()));  // queued, then replaced
  manager->switchProvider(LLMProviderPreference::claude);
  old->setState(ProviderLoadState::failed(LLMError::modelNotLoaded()));
  settle();
  EXPECT_EQ(manager->loadState(), ProviderLoadState::loaded());
}

TEST_F(LLMManagerTest, AFailedLoadIsPrintedToStandardOutput) {
  nextLoadError = ProviderError("Penwhisk.Test", 7, "disk full");
  std::unique_ptr<LLMManager> manager;
  test::FdCapture standardOutput(STDOUT_FILENO);
  manager = makeManager();
  settle();
  // The whole output is compared, so loading must print exactly this one line.
  EXPECT_EQ(standardOutput.text(), "Error loading new provider: disk full\n");
  EXPECT_EQ(manager->loadState().kind(), ProviderLoadState::Kind::failed);
}

TEST_F(LLMManagerTest, WithoutAProviderLoadAndStreamsFailWithNoProviderSelected) {
  // The factory returns no provider, so the manager has none at all.
  buildNothing = true;
  test::FdCapture standardOutput(STDOUT_FILENO);
  auto manager = makeManager();
  EXPECT_EQ(manager->loadState(), ProviderLoadState::notLoaded());
  // The outer optional tells whether the callback ran, the inner one carries its error.
  std::optional<std::optional<ProviderError>> loaded;
  manager->load([&](std::optional<ProviderError> error) { loaded = std::move(error); });
  ASSERT_TRUE(QtTestApp::processUntil([&] { return loaded.has_value(); }));
  ASSERT_TRUE(loaded->has_value());
  EXPECT_TRUE((*loaded)->isLLMError(LLMError::Kind::noProviderSelected));

  // A stream made without a provider ends with the same noProviderSelected error.
  const auto collected = manager->generateStream("", "x").collect();
  ASSERT_TRUE(collected.error);
  EXPECT_TRUE(collected.error->isLLMError(LLMError::Kind::noProviderSelected));
  settle();
  // The failed load from creation is printed as well, in the generic form for an error without its
  // own text.
  EXPECT_NE(standardOutput.text().find("Error loading new provider: The operation couldn\u2019t be "
                                       "completed. (Penwhisk.LLMError error 3.)\n"),
            std::string::npos);
}

TEST_F(LLMManagerTest, StreamsComeFromTheProviderCurrentWhenTheyWereMade) {
  auto manager = makeManager();
  settle();
  TextStream first = manager->generateStream("", "baked prompt");
  const std::shared_ptr<FakeProvider> old = built.back();
  settle();
  ASSERT_EQ(old->producers.size(), 1u);
  EXPECT_EQ(old->prompts.front(), std::make_pair(std::string(), std::string("baked prompt")));

  // The settings change comes between the two requests. The first stream still belongs to the old
  // provider, and its pieces and error arrive after the change.
  settings.settings.setSelectedProviderType(LLMProviderPreference::gemini);
  old->producers.front().yield("a");
  old->producers.front().yield("b");
  old->producers.front().finish(LLMError::openAIError("HTTP Error: 500"));
  TextStream second = manager->generateStream("", "next");
  settle();

  const auto collected = first.collect();
  EXPECT_EQ(collected.text(), "ab");
  ASSERT_TRUE(collected.error);
  // Both the pieces and the closing error of the old producer reach the first stream.
  EXPECT_EQ(collected.error->llmError(), LLMError::openAIError("HTTP Error: 500"));
  EXPECT_EQ(old->prompts.size(), 1u);
  EXPECT_EQ(last().prompts.size(), 1u) << "the later request goes to the new provider";
}

TEST_F(LLMManagerTest, ARequestDuringTheLoadWaitsForItThenGoesToTheProvider) {
  // Held loads keep their completion in heldLoad until the test calls finishLoad.
  holdLoads = true;
  settings.settings.setSelectedProviderType(LLMProviderPreference::local);
  auto manager = makeManager();
  settle();
  FakeProvider& provider = last();
  ASSERT_EQ(provider.loads, 1);
  auto progress = std::make_shared<DownloadProgress>();
  provider.setState(ProviderLoadState::downloading(progress));
  TextStream stream = manager->generateStream("", "during the download");
  settle();
  // A request made while the load is held is queued in the manager, not sent.
  EXPECT_TRUE(provider.prompts.empty()) << "asked before its model was there";

  provider.finishLoad(provider.heldLoad);
  settle();
  ASSERT_EQ(provider.prompts.size(), 1u);
  EXPECT_EQ(provider.prompts.front().second, "during the download");
  provider.producers.front().yield("Hi");
  provider.producers.front().finish();
  settle();
  const auto collected = stream.collect();
  EXPECT_FALSE(collected.error);
  EXPECT_EQ(collected.pieces, std::vector<std::string>{"Hi"});
}

TEST_F(LLMManagerTest, ARequestWaitingForALoadThatFailsEndsWithTheLoadsError) {
  holdLoads = true;
  // With the hold, this error is reported only when the test finishes the load.
  nextLoadError = ProviderError("Penwhisk.HubError", 1, "Could not list the files: HTTP 404");
  settings.settings.setSelectedProviderType(LLMProviderPreference::local);
  auto manager = makeManager();
  settle();
  TextStream stream = manager->generateStream("", "x");
  settle();
  last().finishLoad(last().heldLoad);
  settle();
  const auto collected = stream.collect();
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->description(), "Could not list the files: HTTP 404");
  // The waiting request ends with the load's error and never reaches the provider.
  EXPECT_TRUE(last().prompts.empty());

  // Once the load has failed, a request goes to the provider, which says its model is not loaded.
  TextStream later = manager->generateStream("", "y");
  settle();
  EXPECT_EQ(last().prompts.size(), 1u);
}

TEST_F(LLMManagerTest, ARequestWaitingForAReplacedProviderStillGoesToIt) {
  holdLoads = true;
  settings.settings.setSelectedProviderType(LLMProviderPreference::local);
  auto manager = makeManager();
  settle();
  const std::shared_ptr<FakeProvider> old = built.back();
  TextStream stream = manager->generateStream("", "x");
  settle();
  // Replacing the provider releases the queued request to the old one rather than moving it.
  manager->switchProvider(LLMProviderPreference::claude);
  settle();
  ASSERT_EQ(old->prompts.size(), 1u) << "the request no longer waits once its provider is gone";
  EXPECT_TRUE(last().prompts.empty());
}

TEST_F(LLMManagerTest, ATypedCloudSettingRebuildsTheStoredChoiceOnceItSettles) {
  settings.settings.setSelectedProviderType(LLMProviderPreference::claude);
  auto manager = makeManager();
  settle();
  ASSERT_EQ(built.size(), 1u);
  // A key typed letter by letter, the event loop running between the keys.
  const std::string typed = "sk-typed-later";
  // Each prefix of the key is stored with the loop running in between. This yields 14 settings
  // changes, which must lead to a single rebuild.
  for (std::size_t length = 1; length <= typed.size(); ++length) {
    settings.settings.setClaudeApiKey(typed.substr(0, length));
    settle();
  }
  settings.settings.setSelectedClaudeModel(ClaudeModel::sonnet);
  ASSERT_TRUE(QtTestApp::processUntil([&] { return built.size() > 1; }));
  // Waiting one more settle window after the first rebuild shows that no second rebuild follows.
  QtTestApp::processFor(LLMManager::kConfigurationSettleTime + 100ms);
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(last().choice, LLMProviderPreference::claude);
  // The rebuild sees the final key, not a prefix of it.
  EXPECT_EQ(last().key, "sk-typed-later");
  EXPECT_EQ(last().loads, 1);

  settings.settings.setSelectedProviderType(LLMProviderPreference::local);
  settle();
  const std::size_t before = built.size();
  settings.settings.setGeminiApiKey("g");
  // Neither the cloud key nor the local model choice rebuilds the local provider within the
  // window.
  settings.settings.setSelectedLocalModel(LocalModel::llama3_2_1B);
  QtTestApp::processFor(LLMManager::kConfigurationSettleTime + 100ms);
  EXPECT_EQ(built.size(), before) << "the local back end is not rebuilt for cloud settings";
}

TEST_F(LLMManagerTest, AKeyTypedAfterCreationReachesTheNextRequest) {
  test::LoopbackServer server;
  server.respondWith("data: {\"delta\":{\"text\":\"ok\"}}\n\n");
  settings.settings.setSelectedProviderType(LLMProviderPreference::claude);
  LLMManager manager(
      settings.settings, [&](LLMProviderPreference, SettingsManager& store, ModelDownload) {
        // The provider also gets the store. The key the server sees is the one set after creation,
        // so the request reads the key at send time.
        return std::make_shared<ClaudeProvider>(store.claudeApiKey(), store, server.origin());
      });
  settle();
  settings.settings.setClaudeApiKey("sk-new");
  settle();
  TextStream stream = manager.generateStream("", "x");
  TextStream::Collected collected;
  std::optional<std::optional<ProviderError>> ended;
  // The manager is the context object, so the callbacks live as long as it does.
  stream.consume(
      &manager, [&](std::string piece) { collected.pieces.push_back(std::move(piece)); },
      [&](std::optional<ProviderError> error) { ended = std::move(error); });
  ASSERT_TRUE(QtTestApp::processUntil([&] { return ended.has_value(); }));
  EXPECT_FALSE(ended->has_value());
  EXPECT_EQ(collected.pieces, std::vector<std::string>{"ok"});
  EXPECT_EQ(server.seen().header("x-api-key"), "sk-new");
}

// The executors consume the manager's stream on the main thread; when a run's context goes (Escape,
// a new run, Quit), the provider's request must end too, also while the server sends nothing.
TEST_F(LLMManagerTest, AConsumerThatGoesAwayAbortsTheProvidersRequest) {
  // One pass cancels after the first piece arrives, the other almost at once.
  for (const bool beforeTheFirstPiece : {false, true}) {
    // After the opening event the server sends nothing, so only the client can end the connection.
    test::MisbehavingServer server("data: {\"delta\":{\"text\":\"first\"}}\n\n", "");
    settings.settings.setSelectedProviderType(LLMProviderPreference::claude);
    LLMManager manager(settings.settings,
                       [&](LLMProviderPreference, SettingsManager& store, ModelDownload) {
                         return std::make_shared<ClaudeProvider>("k", store, server.origin());
                       });
    settle();
    // The consumer's context object; destroying it stands for the run going away.
    auto run = std::make_unique<QObject>();
    bool arrived = false;
    manager.generateStream("", "x").consume(
        run.get(), [&](std::string) { arrived = true; }, [](std::optional<ProviderError>) {});
    if (beforeTheFirstPiece) {
      // One millisecond may pass before the request is even sent, which is why a missing
      // disconnect is accepted in this pass only.
      QtTestApp::processFor(1ms);
    } else {
      ASSERT_TRUE(QtTestApp::processUntil([&] { return arrived; }));
    }
    const auto cancelledAt = std::chrono::steady_clock::now();
    run.reset();
    QtTestApp::processFor(20ms);  // the manager's queued work runs
    // A shorter wait suffices when no connection may exist; otherwise up to 5 s is allowed for the
    // close to show.
    const auto disconnected = server.disconnectedAt(beforeTheFirstPiece ? 500ms : 5s);
    if (!disconnected) {
      EXPECT_TRUE(beforeTheFirstPiece) << "only a request never sent leaves no connection";
      continue;
    }
    // The connection must close within 500 ms of the context going away, even though the server
    // stays silent.
    EXPECT_LT(*disconnected - cancelledAt, 500ms) << beforeTheFirstPiece;
  }
}

}  // namespace
}  // namespace penwhisk
