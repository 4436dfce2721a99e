/*
 * Tests LocalLLMProvider by replacing its Runtime hooks. loadLocalModel reports scripted download
 * fractions and then hands over a small model on disk, and generateTokens plays scripts that feed
 * tokens to the provider's callback and obey what it returns. TinyModelFolder builds that model
 * once per process beside a real tokenizer, which also supplies token ids and expected prompts.
 * loadAndWait pumps the Qt event loop until the load callback has run, and StateRecorder lists
 * every published load state. The hub tests use the real download path against a loopback server
 * by pointing environment variables at it and at a temporary documents folder.
 */
#include "llm/local/LocalLLMProvider.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "FdCapture.h"
#include "HubTestServer.h"
#include "QtTestApp.h"
#include "TestSettings.h"
#include "TinyModel.h"
#include "llm/LLMManager.h"
#include "llm/LocalProviderFactory.h"
#include "llm/local/LocalProviderText.h"
#include "runtime/hub/HubError.h"

namespace penwhisk {
namespace {

using runtime::GenerateDisposition;
using runtime::LocalModelSpec;
using runtime::testing::TempDir;

// CharactersSplitOverTokensArriveWhole checks that no delivered piece contains this byte sequence.
const std::string kReplacement = "\xEF\xBF\xBD";

std::string readFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes unchanged, so served files and checksums match the files on disk.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lead byte gives the length of a character: below 0x80 one byte, top bits 110, 1110 or 11110
// give two, three or four, and each following byte must have top bits 10. For example, 0xC3 as the
// last byte gives a length of 2, and i + 2 passes the size, so the text is not whole.
bool isWholeUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80       ? 1
                               : lead >> 5 == 6  ? 2
                               : lead >> 4 == 14 ? 3
                               : lead >> 3 == 30 ? 4
                                                 : 0;
    // A continuation byte in lead position, or a lead of 0xF8 and above, gives length 0 and fails
    // at once.
    if (length == 0 || i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

/// A tiny random Llama-shaped model with the real Llama 3 tokenizer beside it. The vocabulary
/// is the tokenizer's, and the end id lies outside it, so generation runs until it is stopped.
class TinyModelFolder final {
 public:
  // A function-local static, so the folder is written on the first call only and shared by every
  // test in the process.
  static const TinyModelFolder& instance() {
    static const TinyModelFolder folder;
    return folder;
  }
  const std::filesystem::path& path() const { return m_dir.path(); }
  // Each call loads a new LoadedModel from the folder; callers share ownership of it through the
  // returned shared_ptr.
  std::shared_ptr<runtime::LoadedModel> load() const {
    return std::make_shared<runtime::LoadedModel>(runtime::loadModel(path()),
                                                  runtime::Tokenizer::fromDirectory(path()));
  }

 private:
  TinyModelFolder() {
    runtime::testing::TinySpec modelSpec;
    modelSpec.hidden = 64;
    modelSpec.layers = 1;
    modelSpec.heads = 2;
    modelSpec.kvHeads = 1;
    modelSpec.intermediate = 64;
    modelSpec.vocab = 128256;
    modelSpec.eosTokenId = 999999;
    runtime::testing::writeTinyModel(m_dir.path(), modelSpec);
    // The tokenizer files are copied from the build-configured PENWHISK_TEST_TOKENIZER folder, so
    // loadModel and Tokenizer::fromDirectory both read this one folder.
    for (const char* file : {"tokenizer.json", "tokenizer_config.json"}) {
      std::filesystem::copy_file(std::filesystem::path(PENWHISK_TEST_TOKENIZER) / file,
                                 m_dir.path() / file);
    }
  }
  TempDir m_dir;
};

const runtime::Tokenizer& tokenizer() {
  // The static shared_ptr keeps the model alive for the whole process, so the tokenizer pointer
  // taken inside withLoadedModel stays valid after the lambda returns.
  static const auto model = TinyModelFolder::instance().load();
  static const runtime::Tokenizer* shared =
      model->withLoadedModel([](runtime::Model&, const runtime::Tokenizer& t) { return &t; });
  return *shared;
}

/// Records the provider's announced states.
struct StateRecorder {
  // Each loadStateChanged signal appends the state the provider reports at that moment. The lambda
  // holds a reference to the provider, so the provider must outlive the recorder; destroying
  // `context` ends the connection.
  explicit StateRecorder(LocalLLMProvider& provider) {
    QObject::connect(&provider, &LLMStreamProvider::loadStateChanged, &context,
                     [this, &provider] { states.push_back(provider.loadState()); });
  }
  std::vector<ProviderLoadState::Kind> kinds() const {
    std::vector<ProviderLoadState::Kind> out;
    for (const auto& s : states) {
      out.push_back(s.kind());
    }
    return out;
  }
  QObject context;
  std::vector<ProviderLoadState> states;
};

struct LoadResult {
  bool finished = false;
  std::optional<ProviderError> error;
};

LoadResult loadAndWait(LocalLLMProvider& provider) {
  // The result is shared with the callback, so a callback that runs after a timed-out wait still
  // writes to live memory.
  auto result = std::make_shared<LoadResult>();
  provider.load([result](std::optional<ProviderError> error) {
    result->finished = true;
    result->error = std::move(error);
  });
  EXPECT_TRUE(QtTestApp::processUntil([&] { return result->finished; }, std::chrono::seconds(60)));
  QtTestApp::processFor(std::chrono::milliseconds(20));  // queued state changes after `done`
  return *result;
}

runtime::GenerationSettings defaultSettings() {
  return {};
}

class LocalLLMProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { QtTestApp::ensure(); }

  /// A provider whose load hands over the tiny model after the given download reports.
  std::unique_ptr<LocalLLMProvider> providerWithReports(std::vector<double> reports,
                                                        int64_t parameters = 1234,
                                                        LocalLLMProvider::Runtime runtime = {}) {
    // The replaced loader sends each fraction through the progress handler in order, ignores the
    // stop token and then hands over a new tiny model. `parameters` is what the provider is told
    // the model's size is, and it feeds the Loaded log line.
    runtime.loadLocalModel = [reports](const runtime::HubClient&, const LocalModelSpec&,
                                       const runtime::HubProgressHandler& progress,
                                       std::stop_token) {
      for (double f : reports) {
        progress(f, 0);
      }
      return TinyModelFolder::instance().load();
    };
    runtime.countModelParameters = [parameters](const runtime::Model&) { return parameters; };
    return std::make_unique<LocalLLMProvider>(LocalModelSpec::llama3_2_1B(), defaultSettings(),
                                              2000, std::move(runtime));
  }

  /// A loaded provider whose generation is scripted: `script` plays the runtime's generator.
  std::unique_ptr<LocalLLMProvider> loadedWithGenerator(
      decltype(LocalLLMProvider::Runtime::generateTokens) script) {
    LocalLLMProvider::Runtime runtime;
    runtime.generateTokens = std::move(script);
    // No download reports and a parameter count of 1. A failed load only marks the test failed,
    // and the provider is still returned.
    auto provider = providerWithReports({}, 1, std::move(runtime));
    EXPECT_FALSE(loadAndWait(*provider).error);
    return provider;
  }
};

TEST_F(LocalLLMProviderTest, StartsLoadingAndStreamsFailUntilAModelIsLoaded) {
  // No Runtime hooks and no load() call: the state is loading from construction, and a run ends at
  // once with modelNotLoaded and no pieces.
  LocalLLMProvider provider(LocalModelSpec::llama3_2_1B(), defaultSettings(), 2000);
  EXPECT_EQ(provider.loadState().kind(), ProviderLoadState::Kind::loading);
  EXPECT_EQ(provider.modelContainer(), nullptr);
  const auto collected = provider.generateStream("", "Hi").collect();
  EXPECT_TRUE(collected.pieces.empty());
  ASSERT_TRUE(collected.error);
  EXPECT_TRUE(collected.error->isLLMError(LLMError::Kind::modelNotLoaded));
}

TEST_F(LocalLLMProviderTest, DownloadReportsSetStatesAndLogEachTenthOnce) {
  test::FdCapture standardError(STDERR_FILENO);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Fractions: 0.4 and 0.45 share the 40% tenth, 0.999 truncates to 99%, NaN and -3.0 give 0%, and
  // 1e300 and 1.0 give 100%. 3212749824 is the parameter count that should print as 3063M.
  auto provider = providerWithReports({0.4, 0.45, 0.999, nan, -3.0, 1e300, 1.0}, 3212749824LL);
  StateRecorder recorder(*provider);
  const LoadResult result = loadAndWait(*provider);
  EXPECT_FALSE(result.error);

  using K = ProviderLoadState::Kind;
  // Following the report order, each report adds one state. NaN, 1e300 and 1.0 publish loading,
  // while 0.4, 0.45, 0.999 and -3.0 publish downloading. The first loading comes from the start of
  // the load, and loaded comes from its end.
  EXPECT_EQ(recorder.kinds(),
            (std::vector<K>{K::loading, K::downloading, K::downloading, K::downloading, K::loading,
                            K::downloading, K::loading, K::loading, K::loaded}));
  // The state holds the downloader's one progress object.
  ASSERT_TRUE(recorder.states[1].progress());
  EXPECT_EQ(recorder.states[1].progress(), recorder.states[2].progress());

  const std::string log = standardError.text();
  const std::string name = "mlx-community/Llama-3.2-1B-Instruct-4bit";
  std::size_t at = 0;
  for (const std::string& line :
       {"Loading id(\"" + name + "\")\n", "Downloading " + name + ": 40%\n",
        "Downloading " + name + ": 99%\n", "Downloading " + name + ": 0%\n",
        "Downloading " + name + ": 100%\n", "Loaded id(\"" + name + "\"). Weights: 3063M\n"}) {
    // Each search starts just past the previous match, so the lines must appear in this order.
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "in\n" << log;
    ++at;
  }
  // A report within the tenth already logged, and a second one of 0% and of 100%, add no line.
  EXPECT_EQ(log.find(name + ": 45%"), std::string::npos) << log;
  const auto count = [&log](const std::string& line) {
    std::size_t n = 0;
    // Counts every occurrence by restarting the search one byte past each match.
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(name + ": 0%\n"), 1u) << log;
  EXPECT_EQ(count(name + ": 100%\n"), 1u) << log;
  EXPECT_NE(provider->modelContainer(), nullptr);
  // 2097152000 is 2000 × 1048576.
  EXPECT_EQ(runtime::cacheLimit(), 2097152000u);
}

TEST_F(LocalLLMProviderTest, AFailedLoadIsLoggedPublishedAndReported) {
  test::FdCapture standardError(STDERR_FILENO);
  LocalLLMProvider::Runtime runtime;
  // The loader throws before any progress report, so the states go straight from loading to failed
  // and the HubError text becomes the load error.
  runtime.loadLocalModel = [](const runtime::HubClient&, const LocalModelSpec&,
                              const runtime::HubProgressHandler&,
                              std::stop_token) -> std::shared_ptr<runtime::LoadedModel> {
    throw runtime::HubError("Could not reach the service");
  };
  LocalLLMProvider provider(LocalModelSpec::qwen2_5_7B(), defaultSettings(), 2000, runtime);
  StateRecorder recorder(provider);
  const LoadResult result = loadAndWait(provider);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->description(), "Could not reach the service");
  using K = ProviderLoadState::Kind;
  EXPECT_EQ(recorder.kinds(), (std::vector<K>{K::loading, K::failed}));
  EXPECT_EQ(provider.loadState().error(), result.error);
  EXPECT_NE(standardError.text().find("Loading id(\"mlx-community/Qwen2.5-7B-Instruct-4bit\")\n"),
            std::string::npos);
  EXPECT_NE(standardError.text().find("Failed to load model: Could not reach the service\n"),
            std::string::npos);
  // A run after the failed load says why it failed, not a generic failure code.
  const auto collected = provider.generateStream("", "Hi").collect();
  EXPECT_EQ(collected.error, result.error);
}

TEST_F(LocalLLMProviderTest, AsksWithTheUserAssistantTextThroughTheChatTemplate) {
  // The prompt text is the system text, a blank line, "User: " with the question, a blank line and
  // "Assistant:"; an empty system text still leaves the leading blank line.
  EXPECT_EQ(localPromptText("", "Hi"), "\n\nUser: Hi\n\nAssistant:");
  EXPECT_EQ(localPromptText("Be brief.", "Hi"), "Be brief.\n\nUser: Hi\n\nAssistant:");

  std::vector<int> seenPrompt;
  runtime::GenerationSettings seenSettings;
  auto provider = loadedWithGenerator(
      [&](const std::vector<int>& prompt, const runtime::GenerationSettings& settings,
          runtime::Model&, const std::set<int>& extraEos, const auto&, std::stop_token) {
        // The whole composed text goes as a single user message through the chat template, so the
        // prompt ids must equal the tokenizer's template output for that message.
        seenPrompt = prompt;
        seenSettings = settings;
        EXPECT_TRUE(extraEos.empty());
        // Returning no tokens and calling back none ends the stream with no pieces and no error.
        return std::vector<int>{};
      });
  const auto collected = provider->generateStream("", "Hi").collect();
  EXPECT_FALSE(collected.error);
  EXPECT_TRUE(collected.pieces.empty());
  const std::vector<std::map<std::string, std::string>> messages = {
      {{"role", "user"}, {"content", "\n\nUser: Hi\n\nAssistant:"}}};
  EXPECT_EQ(seenPrompt, tokenizer().applyChatTemplate(messages));
  EXPECT_EQ(seenSettings.prefillStepSize, 512);
  EXPECT_FLOAT_EQ(seenSettings.temperature, 0.1f);
}

TEST_F(LocalLLMProviderTest, StopsAtTheTokenLimitAfter1999Pieces) {
  // at(0) takes the first id of the encoding and throws if the encoding is empty; each callback
  // passes one more copy of it.
  const int word = tokenizer().encode(" word", false).at(0);
  int calls = 0;
  auto provider = loadedWithGenerator(
      [&](const std::vector<int>&, const runtime::GenerationSettings&, runtime::Model&,
          const std::set<int>&, const auto& callback, std::stop_token) {
        std::vector<int> tokens;
        while (tokens.size() < 5000) {
          tokens.push_back(word);
          ++calls;
          // The script would run to 5000 tokens; the provider's stop answer on the 2000th call
          // ends it, and that token is not passed on.
          if (callback(tokens) == GenerateDisposition::stop) {
            break;
          }
        }
        return tokens;
      });
  const auto collected = provider->generateStream("", "Hi").collect();
  EXPECT_FALSE(collected.error);
  EXPECT_EQ(collected.pieces.size(), 1999u);
  EXPECT_EQ(calls, 2000);
  EXPECT_EQ(collected.pieces.front(), " word");
}

TEST_F(LocalLLMProviderTest, AConsumerThatGoesAwayStopsTheGeneration) {
  const int word = tokenizer().encode(" word", false).at(0);
  std::atomic<bool> dropped{false};
  std::atomic<int> calls{0};
  std::atomic<bool> finished{false};
  auto provider = loadedWithGenerator(
      [&](const std::vector<int>&, const runtime::GenerationSettings&, runtime::Model&,
          const std::set<int>&, const auto& callback, std::stop_token) {
        std::vector<int> tokens{word};
        ++calls;
        // The first token reaches the consumer; the script then waits until the test has dropped
        // the stream before it generates more.
        callback(tokens);
        while (!dropped) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (tokens.size() < 1000) {
          tokens.push_back(word);
          ++calls;
          if (callback(tokens) == GenerateDisposition::stop) {
            break;
          }
        }
        finished = true;
        return tokens;
      });
  {
    TextStream stream = provider->generateStream("", "Hi");
    // Leaving this block destroys the only handle, which is what cancels the run.
    ASSERT_TRUE(stream.next(std::chrono::seconds(10)).has_value());
  }
  // Set only after the handle is gone, so the generator's second callback already sees the
  // consumer missing.
  dropped = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!finished && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(calls, 2) << "the first token after the consumer went away stops the generation";
}

TEST_F(LocalLLMProviderTest, AConsumerThatGoesAwayStopsThePromptAndFreesTheModel) {
  const int word = tokenizer().encode(" word", false).at(0);
  std::atomic<int> runs{0};
  std::atomic<bool> stopSeen{false};
  auto provider = loadedWithGenerator(
      [&](const std::vector<int>&, const runtime::GenerationSettings&, runtime::Model&,
          const std::set<int>&, const auto& callback, std::stop_token stop) {
        // The first run never calls back and only polls its stop token for up to 10 s; later runs
        // produce one " word" token.
        if (runs++ == 0) {
          // Plays a prompt that takes long to read: nothing is generated before the stop.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          // stopSeen is false if the 10 s ran out, so a true value shows that dropping the stream
          // requested the stop.
          stopSeen = stop.stop_requested();
          return std::vector<int>{};
        }
        std::vector<int> tokens{word};
        callback(tokens);
        return tokens;
      });
  {
    TextStream stream = provider->generateStream("", "Hi");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until the first run has started before the stream is dropped at the end of the block.
    while (runs == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(runs, 1);
  }
  // The next stream waits for the model; it gets it once the first run has seen the stop.
  const auto collected = provider->generateStream("", "Hi").collect();
  EXPECT_TRUE(stopSeen);
  EXPECT_FALSE(collected.error);
  EXPECT_EQ(collected.text(), " word");
}

TEST_F(LocalLLMProviderTest, CharactersSplitOverTokensArriveWhole) {
  const std::string text =
      "na\xC3\xAFve \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD "
      "\xE9\xBE\x98\xE9\xBD\x89 done";
  // The loop below proves that at least one token's bytes are not whole UTF-8 on their own, so the
  // check of whole pieces is not trivially met.
  const std::vector<int> ids = tokenizer().encode(text, false);
  bool split = false;
  for (const int id : ids) {
    split = split || !isWholeUtf8(tokenizer().tokenBytes(id));
  }
  ASSERT_TRUE(split) << "the text must have a character spread over tokens";

  auto provider = loadedWithGenerator(
      [&](const std::vector<int>&, const runtime::GenerationSettings&, runtime::Model&,
          const std::set<int>&, const auto& callback, std::stop_token) {
        std::vector<int> tokens;
        // The ids are replayed one at a time, each callback getting the growing list; the provider
        // must hold back bytes until a character is complete.
        for (const int id : ids) {
          tokens.push_back(id);
          callback(tokens);
        }
        return tokens;
      });
  const auto collected = provider->generateStream("", "Hi").collect();
  EXPECT_FALSE(collected.error);
  for (const auto& piece : collected.pieces) {
    EXPECT_TRUE(isWholeUtf8(piece)) << piece;
    EXPECT_EQ(piece.find(kReplacement), std::string::npos);
  }
  EXPECT_EQ(collected.text(), text);
}

TEST_F(LocalLLMProviderTest, TwoGenerationsRunOneAfterTheOther) {
  std::mutex mutex;
  std::vector<std::size_t> order;  // prompt length of the generation behind each token
  auto provider = loadedWithGenerator(
      [&](const std::vector<int>& prompt, const runtime::GenerationSettings&, runtime::Model&,
          const std::set<int>&, const auto& callback, std::stop_token) {
        std::vector<int> tokens;
        for (int i = 0; i < 50; ++i) {
          // Each token is the prompt's last id, and `order` records the prompt length, which
          // differs between the two questions, so each entry shows which run produced it.
          tokens.push_back(prompt.back());
          {
            const std::lock_guard lock(mutex);
            order.push_back(prompt.size());
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          callback(tokens);
        }
        return tokens;
      });
  // Both streams are started before either is read, so the two runs are requested while both are
  // pending.
  TextStream first = provider->generateStream("", "Hi");
  TextStream second = provider->generateStream("", "A much longer question than the first");
  EXPECT_EQ(first.collect().pieces.size(), 50u);
  EXPECT_EQ(second.collect().pieces.size(), 50u);
  ASSERT_EQ(order.size(), 100u);
  int switches = 0;
  for (std::size_t i = 1; i < order.size(); ++i) {
    switches += order[i] != order[i - 1] ? 1 : 0;
  }
  // A single change of prompt length means one run's 50 tokens all came before the other's.
  EXPECT_EQ(switches, 1);
}

TEST_F(LocalLLMProviderTest, AModelWithoutChatTemplateEndsTheStreamWithTheTokenizerError) {
  LocalLLMProvider::Runtime runtime;
  runtime.loadLocalModel = [](const runtime::HubClient&, const LocalModelSpec&,
                              const runtime::HubProgressHandler&, std::stop_token) {
    const auto& dir = TinyModelFolder::instance().path();
    // The tokenizer gets an empty "{}" config, so the load succeeds but building the prompt fails
    // and the stream ends with a TokenizerError.
    return std::make_shared<runtime::LoadedModel>(
        runtime::loadModel(dir),
        runtime::Tokenizer::fromJson(readFile(dir / "tokenizer.json"), "{}"));
  };
  LocalLLMProvider provider(LocalModelSpec::llama3_2_1B(), defaultSettings(), 2000, runtime);
  ASSERT_FALSE(loadAndWait(provider).error);
  const auto collected = provider.generateStream("", "Hi").collect();
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->domain(), "Penwhisk.TokenizerError");
}

TEST_F(LocalLLMProviderTest, TheManagerHookBuildsTheChosenModel) {
  // Built through the manager's hook rather than the constructor: the checks cover the repository,
  // the token limit of 2000, the generate parameters and the loading state right after creation.
  const auto provider = createLocalProvider(LocalModel::qwen2_5_7B, LocalProviderParameters{},
                                            ModelDownload::allowed);
  const auto* local = dynamic_cast<const LocalLLMProvider*>(provider.get());
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->modelConfiguration().repositoryId, "mlx-community/Qwen2.5-7B-Instruct-4bit");
  EXPECT_EQ(local->modelConfiguration().modelDisplayName(),
            "mlx-community/Qwen2.5-7B-Instruct-4bit");
  EXPECT_EQ(local->maxTokens(), 2000);
  EXPECT_EQ(local->generateParameters().prefillStepSize, 512);
  EXPECT_EQ(local->generateParameters().repetitionContextSize, 20);
  EXPECT_FALSE(local->generateParameters().repetitionPenalty);
  EXPECT_EQ(local->loadState().kind(), ProviderLoadState::Kind::loading);
  EXPECT_EQ(runtime::LocalModelSpec::llama3_2_3B().printedId(),
            "id(\"mlx-community/Llama-3.2-3B-Instruct-4bit\")");
}

TEST(LocalProviderText, PercentagesAndParameterCounts) {
  struct Case {
    double fraction;
    int percent;
  };
  // NaN, negatives and -infinity give 0; values at or above 1, including infinity, give 100;
  // values between are truncated, so 0.999 gives 99.
  for (const Case c : {Case{0.0, 0}, Case{0.4, 40}, Case{0.999, 99}, Case{1.0, 100},
                       Case{std::numeric_limits<double>::quiet_NaN(), 0},
                       Case{std::numeric_limits<double>::infinity(), 100},
                       Case{-std::numeric_limits<double>::infinity(), 0}, Case{-0.5, 0},
                       Case{1e300, 100}, Case{42.0, 100}}) {
    EXPECT_EQ(downloadPercent(c.fraction), c.percent) << c.fraction;
  }
  const auto& modelSpec = LocalModelSpec::llama3_2_1B();
  // The weights are the parameter count divided by 1048576 and rounded down: 3212749824 gives
  // 3063, and 1048575 gives 0.
  EXPECT_EQ(loadedLogLine(modelSpec, 3212749824LL),
            "Loaded id(\"mlx-community/Llama-3.2-1B-Instruct-4bit\"). Weights: 3063M");
  EXPECT_EQ(loadedLogLine(modelSpec, 1048575),
            "Loaded id(\"" + modelSpec.repositoryId + "\"). Weights: 0M");
}

TEST(LocalProviderText, SeedCountsMillisecondsFrom2001) {
  using namespace std::chrono;
  // 978307200 seconds after the epoch gives 0 and 123 ms later gives 123; the epoch itself, which
  // is earlier, also gives 0.
  EXPECT_EQ(millisecondsSinceReferenceDate(system_clock::time_point(seconds(978307200))), 0u);
  EXPECT_EQ(millisecondsSinceReferenceDate(system_clock::time_point(milliseconds(978307200123))),
            123u);
  EXPECT_EQ(millisecondsSinceReferenceDate(system_clock::time_point(seconds(0))), 0u);
}

/// The whole road: download from a loopback service into the documents folder, load, generate
/// with the real runtime to the token limit, then load again with the service gone.
class LocalLLMProviderHubTest : public LocalLLMProviderTest {
 protected:
  void SetUp() override {
    LocalLLMProviderTest::SetUp();
    // The current values are saved before they are overwritten, so TearDown can put back a
    // variable that was set and remove one that was not.
    for (const char* name : {"HF_ENDPOINT", "XDG_DOCUMENTS_DIR"}) {
      const char* value = std::getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    const auto& dir = TinyModelFolder::instance().path();
    for (const char* file :
         {"config.json", "model.safetensors", "tokenizer.json", "tokenizer_config.json"}) {
      // The server marks only the safetensors file as weights.
      const bool weights = std::string(file).ends_with(".safetensors");
      server.setFile(file, readFile(dir / file), weights);
    }
    server.setRedirect(true);
    ::setenv("HF_ENDPOINT", server.endpoint().c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", documents.path().c_str(), 1);
  }
  void TearDown() override {
    // Restores each saved variable or unsets it, so the endpoint and documents folder of this test
    // do not leak into later tests.
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  runtime::testing::HubTestServer server{"mlx-community/Llama-3.2-1B-Instruct-4bit"};
  TempDir documents;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(LocalLLMProviderHubTest, DownloadsLoadsGeneratesAndReusesTheModel) {
  std::atomic<std::size_t> generated{0};
  LocalLLMProvider::Runtime runtime;
  // Wraps the real generator and records how many tokens it produced, so the token limit can be
  // checked on the real runtime.
  runtime.generateTokens = [&](const std::vector<int>& prompt,
                               const runtime::GenerationSettings& settings, runtime::Model& model,
                               const std::set<int>& eos, const auto& callback,
                               std::stop_token stop) {
    auto tokens = runtime::generateTokens(prompt, settings, model, eos, callback, stop);
    generated = tokens.size();
    return tokens;
  };
  test::FdCapture standardError(STDERR_FILENO);
  LocalLLMProvider provider(LocalModelSpec::llama3_2_1B(), defaultSettings(), 2000, runtime);
  StateRecorder recorder(provider);
  const LoadResult result = loadAndWait(provider);
  ASSERT_FALSE(result.error) << result.error->description();

  using K = ProviderLoadState::Kind;
  const auto kinds = recorder.kinds();
  // The number of download reports depends on the transfer, so only the first two and last two
  // states are checked.
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(kinds.front(), K::loading);
  EXPECT_EQ(kinds[1], K::downloading);
  EXPECT_EQ(kinds[kinds.size() - 2], K::loading);
  EXPECT_EQ(kinds.back(), K::loaded);

  const auto folder =
      documents.path() / "huggingface/models/mlx-community/Llama-3.2-1B-Instruct-4bit";
  EXPECT_TRUE(std::filesystem::exists(folder / "model.safetensors"));
  // The real parameter count predicts the Weights value in the Loaded log line, using the same
  // division by 1048576.
  const int64_t parameters =
      provider.modelContainer()->withLoadedModel([](runtime::Model& m, const runtime::Tokenizer&) {
        return runtime::countModelParameters(m);
      });
  const std::string log = standardError.text();
  EXPECT_NE(log.find("Downloading mlx-community/Llama-3.2-1B-Instruct-4bit: 100%\n"),
            std::string::npos);
  EXPECT_NE(log.find("Loaded id(\"mlx-community/Llama-3.2-1B-Instruct-4bit\"). Weights: " +
                     std::to_string(parameters / 1048576) + "M\n"),
            std::string::npos)
      << log;

  const auto collected = provider.generateStream("", "Hi").collect();
  EXPECT_FALSE(collected.error);
  EXPECT_EQ(generated, 2000u);  // the 2000th token ends it without being passed on
  EXPECT_LE(collected.pieces.size(), 1999u);
  EXPECT_GT(collected.pieces.size(), 1000u);
  for (const auto& piece : collected.pieces) {
    EXPECT_TRUE(isWholeUtf8(piece));
  }

  // The next switch to the local back end builds a new provider through the manager's hook;
  // it reuses the download, even with the service gone.
  server.stop();
  test::TestSettings settings;
  settings.settings.setSelectedLocalModel(LocalModel::llama3_2_1B);
  settings.settings.setSelectedProviderType(LLMProviderPreference::local);
  LLMManager manager(settings.settings);
  EXPECT_TRUE(QtTestApp::processUntil([&] { return manager.loadState().kind() == K::loaded; },
                                      std::chrono::seconds(60)));
  EXPECT_NE(dynamic_cast<LocalLLMProvider*>(manager.provider()), nullptr);
}

// A hub that serves a file other than the one it lists, or a weights file whose header is far
// larger than any model needs: the load, and each run after it, say what went wrong.
TEST_F(LocalLLMProviderHubTest, AFailedDownloadOrLoadSaysWhyInEveryRun) {
  const std::string weights = readFile(TinyModelFolder::instance().path() / "model.safetensors");
  std::string flipped = weights;
  // Flipping a bit of the middle byte makes the served file differ from the listed one, so its
  // checksum cannot match.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  std::string hugeHeader(8 + 10'000'000, ' ');
  const uint64_t headerLength = 10'000'000;
  for (int i = 0; i < 8; ++i) {
    // The first 8 bytes hold the header length in little-endian order, followed by 10,000,000
    // spaces of header.
    hugeHeader[i] = static_cast<char>((headerLength >> (8 * i)) & 0xff);
  }
  const struct {
    const char* name;
    std::string listed;
    std::string served;
    const char* cause;
  } cases[] = {
      {"checksum mismatch", weights, flipped,
       "The download of model.safetensors from mlx-community/Llama-3.2-1B-Instruct-4bit does not "
       "match its SHA-256 checksum"},
      {"10 MB header", hugeHeader, hugeHeader,
       "model.safetensors: header length 10000000 is larger than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server lists c.listed but serves c.served; the provider uses the default runtime and so
    // goes through the real download and load.
    server.setFile("model.safetensors", c.listed, true, c.served);
    LocalLLMProvider provider(LocalModelSpec::llama3_2_1B(), defaultSettings(), 2000);
    const LoadResult result = loadAndWait(provider);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description(), c.cause);
    const auto collected = provider.generateStream("", "Hi").collect();
    ASSERT_TRUE(collected.error);
    EXPECT_EQ(collected.error->description(), c.cause);
  }
}

TEST_F(LocalLLMProviderHubTest, WithoutAnAskedDownloadTheServiceIsNotAskedAndGoingAwayStops) {
  std::mutex gateMutex;
  std::condition_variable gateOpened;
  bool open = false;
  std::atomic<int> weightRequests{0};
  // Each weights request is counted and then blocks until the gate opens, which keeps the download
  // stuck on that file.
  server.setRequestGate([&](const std::string& path) {
    if (path.ends_with("/model.safetensors")) {
      ++weightRequests;
      std::unique_lock lock(gateMutex);
      gateOpened.wait(lock, [&] { return open; });
    }
  });
  const auto openGate = [&] {
    {
      const std::lock_guard lock(gateMutex);
      open = true;
    }
    gateOpened.notify_all();
  };
  using K = ProviderLoadState::Kind;
  {
    // onDiskOnly with nothing on disk fails the load, leaves the state notLoaded, and never lists
    // or fetches anything from the server.
    LocalLLMProvider onDisk(LocalModelSpec::llama3_2_1B(), defaultSettings(), 2000, {},
                            ModelDownload::onDiskOnly);
    ASSERT_TRUE(loadAndWait(onDisk).error);
    EXPECT_EQ(onDisk.loadState().kind(), K::notLoaded);
    EXPECT_EQ(server.listings(), 0);
    EXPECT_TRUE(server.resolved().empty());
  }

  test::FdCapture standardError(STDERR_FILENO);
  auto downloading =
      std::make_unique<LocalLLMProvider>(LocalModelSpec::llama3_2_1B(), defaultSettings(), 2000);
  std::optional<ProviderError> ended;
  bool done = false;
  // The callback writes to locals that outlive the provider, since it still runs after the
  // provider is destroyed below.
  downloading->load([&](std::optional<ProviderError> error) {
    ended = std::move(error);
    done = true;
  });
  // Waits until a weights request is held in the gate before the provider goes away.
  ASSERT_TRUE(
      QtTestApp::processUntil([&] { return weightRequests > 0; }, std::chrono::seconds(20)));
  // The person moves away while the weights come: the download ends without the gate opening.
  downloading.reset();
  ASSERT_TRUE(QtTestApp::processUntil([&] { return done; }, std::chrono::seconds(10)));
  // Opening the gate lets the server's blocked request thread finish.
  openGate();
  ASSERT_TRUE(ended);
  EXPECT_NE(ended->description().find("was stopped"), std::string::npos) << ended->description();
  EXPECT_NE(
      standardError.text().find("Stopped downloading mlx-community/Llama-3.2-1B-Instruct-4bit"),
      std::string::npos);
  const auto folder =
      documents.path() / "huggingface/models/mlx-community/Llama-3.2-1B-Instruct-4bit";
  // The stopped download leaves no weights file under its final name.
  EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors"));

  // The next asked download goes on from there: what came before is not fetched again.
  LocalLLMProvider again(LocalModelSpec::llama3_2_1B(), defaultSettings(), 2000);
  ASSERT_FALSE(loadAndWait(again).error);
  const auto resolved = server.resolved();
  // The server's record of resolved files covers both downloads, so a count of 1 shows that
  // config.json was not fetched a second time.
  EXPECT_EQ(std::count(resolved.begin(), resolved.end(), "config.json"), 1) << resolved.size();
}

}  // namespace
}  // namespace penwhisk
