// The three cloud back ends against a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <zlib.h>

#include "FdCapture.h"
#include "LoopbackServer.h"
#include "MisbehavingServer.h"
#include "QtTestApp.h"
#include "RawRequestCapture.h"
#include "TestSettings.h"
#include "llm/ClaudeProvider.h"
#include "llm/GeminiProvider.h"
#include "llm/JsonPayload.h"
#include "llm/OpenAIProvider.h"
#include "llm/StreamTask.h"

namespace penwhisk {
namespace {

using namespace std::chrono_literals;
using test::BodyStep;
using test::LoopbackServer;
using test::ScriptedResponse;

// Generous limits for the tests that are not about limits, so a loaded machine cannot trip them.
constexpr HttpTimeouts kFastTimeouts{10'000ms, 10'000ms, 60'000ms};
// A short idle limit for the stall test.
constexpr HttpTimeouts kStallTimeouts{2000ms, 300ms, 10'000ms};

// The shortest answer Gemini gives: one object with one part.
const std::string kGeminiAnswer =
    R"([{"candidates":[{"content":{"parts":[{"text":"ok"}],"role":"model"}}]}])";

std::string claudeEvent(const std::string& text) {
  return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
         "\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
         text + "\"}}\n\n";
}

std::string openAIEvent(const std::string& text, const std::string& lineEnd = "\n") {
  return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
         "\"delta\":{\"content\":\"" +
         text + "\"},\"finish_reason\":null}]}" + lineEnd + lineEnd;
}

class CloudProviderHttpTest : public ::testing::Test {
 protected:
  std::unique_ptr<ClaudeProvider> claude(const std::string& key = "sk-ant") {
    return std::make_unique<ClaudeProvider>(key, settings.settings, server.origin(), kFastTimeouts);
  }
  std::unique_ptr<OpenAIProvider> openAI(const std::string& key = "sk-oa") {
    return std::make_unique<OpenAIProvider>(key, server.origin(), settings.settings, kFastTimeouts);
  }
  std::unique_ptr<GeminiProvider> gemini(const std::string& key = "g-key") {
    return std::make_unique<GeminiProvider>(key, settings.settings, server.origin(), kFastTimeouts);
  }

  test::TestSettings settings;
  LoopbackServer server;
};

TEST_F(CloudProviderHttpTest, ClaudeSendsTheMessagesRequest) {
  settings.settings.setSelectedClaudeModel(ClaudeModel::sonnet);
  server.respondWith(claudeEvent("Hi"));
  const auto collected = claude("sk-ant-1")->generateStream("", "Fix this").collect();
  EXPECT_EQ(collected.pieces, std::vector<std::string>{"Hi"});
  EXPECT_FALSE(collected.error);

  const auto seen = server.seen();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/v1/messages");
  EXPECT_EQ(seen.query, "");
  EXPECT_EQ(seen.header("x-api-key"), "sk-ant-1");
  EXPECT_EQ(seen.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "<absent>");
  EXPECT_EQ(seen.body, R"({"max_tokens":4096,"messages":[{"content":"Fix this","role":"user"}],)"
                       R"("model":"claude-3-5-sonnet-latest","stream":true,"system":""})");
}

TEST_F(CloudProviderHttpTest, AnEmptyKeyIsStillSentAsItsHeader) {
  struct Case {
    std::function<TextStream(const std::string& origin)> start;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[&](const std::string& origin) {
         return ClaudeProvider("", settings.settings, origin).generateStream("", "x");
       },
       "\r\nx-api-key:\r\n"},
      {[&](const std::string& origin) {
         return GeminiProvider("", settings.settings, origin).generateStream("", "x");
       },
       "\r\nx-goog-api-key:\r\n"},
      {[&](const std::string& origin) {
         return OpenAIProvider("", origin, settings.settings).generateStream("", "x");
       },
       "\r\nAuthorization: Bearer \r\n"},
  };
  for (const auto& c : cases) {
    test::RawRequestCapture capture("[]");
    c.start(capture.origin()).collect();
    EXPECT_NE(capture.head().find(c.line), std::string::npos) << capture.head();
  }
}

TEST_F(CloudProviderHttpTest, OpenAISendsTheChatCompletionsRequest) {
  settings.settings.setSelectedOpenAIModel(OpenAIModel::custom);
  settings.settings.setCustomOpenAIModel("");
  server.respondWith(openAIEvent("Hi") + "data: [DONE]\n\n");
  const auto collected = openAI("sk-oa-1")->generateStream("", "Fix \"this\"").collect();
  EXPECT_EQ(collected.pieces, std::vector<std::string>{"Hi"});

  const auto seen = server.seen();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/v1/chat/completions");
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-oa-1");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, R"({"messages":[{"content":"","role":"system"},)"
                       R"({"content":"Fix \"this\"","role":"user"}],"model":"","stream":true})");
}

TEST_F(CloudProviderHttpTest, OpenAIBaseAddressIsUsedAsStoredExceptWhenEmpty) {
  settings.settings.setSelectedOpenAIModel(OpenAIModel::gpt4o);
  OpenAIProvider slash("k", server.origin() + "/", settings.settings, kFastTimeouts);
  server.respondWith("data: [DONE]\n\n");
  EXPECT_FALSE(slash.generateStream("", "x").collect().error);
  EXPECT_EQ(server.seen().path, "//v1/chat/completions");
  EXPECT_NE(server.seen().body.find(R"("model":"gpt-4o")"), std::string::npos);

  OpenAIProvider empty("k", "", settings.settings);
  EXPECT_EQ(empty.baseURL(), "https://api.openai.com/v1/chat/completions");
}

TEST_F(CloudProviderHttpTest, GeminiSendsTheKeyInAHeaderAndNoneInTheURL) {
  settings.settings.setSelectedGeminiModel(GeminiModel::flash);
  server.respondWith(kGeminiAnswer);
  const auto provider = gemini("g-secret");
  EXPECT_FALSE(provider->generateStream("", "Hi").collect().error);

  const auto seen = server.seen();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/v1beta/models/gemini-1.5-flash:streamGenerateContent");
  EXPECT_EQ(seen.query, "");
  EXPECT_EQ(seen.header("x-goog-api-key"), "g-secret");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, R"({"contents":[{"parts":[{"text":"\n\nHi"}],"role":"user"}],)"
                       R"("generationConfig":{"maxOutputTokens":4096,"temperature":0.7}})");
  EXPECT_EQ(provider->baseURL().find("g-secret"), std::string::npos);
}

TEST_F(CloudProviderHttpTest, StatusesOutsideTheAcceptedRangeEndWithHttpError) {
  struct Case {
    int status;
    bool sse;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {199, true, "HTTP Error: 199"},
      {200, true, {}},
      {201, true, {}},
      {299, true, {}},
      {300, true, "HTTP Error: 300"},
      {401, true, "HTTP Error: 401"},
      {200, false, {}},
      {201, false, "HTTP Error: 201"},
      {401, false, "HTTP Error: 401"},
  };
  for (const auto& c : cases) {
    server.respondWith(c.sse ? claudeEvent("ok") : kGeminiAnswer, c.status);
    const auto collected =
        (c.sse ? claude()->generateStream("", "x") : gemini()->generateStream("", "x")).collect();
    if (c.error) {
      ASSERT_TRUE(collected.error) << c.status;
      // Without an error body: the status and the reason phrase the server sent.
      EXPECT_TRUE(collected.error->isLLMError(LLMError::Kind::openAIError)) << c.status;
      EXPECT_EQ(collected.error->description().rfind(*c.error, 0), 0u)
          << collected.error->description();
      EXPECT_TRUE(collected.pieces.empty()) << "no answer is read: " << c.status;
    } else {
      EXPECT_FALSE(collected.error) << c.status;
      EXPECT_EQ(collected.pieces, std::vector<std::string>{"ok"}) << c.status;
    }
  }
}

TEST_F(CloudProviderHttpTest, PiecesArriveWhileTheBodyIsStillOpen) {
  server.respond({200,
                  {BodyStep::send(openAIEvent("first")), BodyStep::hold(),
                   BodyStep::send(openAIEvent("second") + "data: [DONE]\n\n")}});
  TextStream stream = openAI()->generateStream("", "x");
  const auto first = stream.next(5s);
  ASSERT_TRUE(first.has_value()) << "the first piece must not wait for the end of the body";
  EXPECT_EQ(first->text(), "first");
  server.release();
  const auto rest = stream.collect();
  EXPECT_EQ(rest.pieces, std::vector<std::string>{"second"});
  EXPECT_FALSE(rest.error);
}

TEST_F(CloudProviderHttpTest, ABrokenBodyEndsWithTheTransportErrorAfterThePiecesSoFar) {
  server.respond({200,
                  {BodyStep::send(claudeEvent("a")), BodyStep::send(claudeEvent("b")),
                   BodyStep::send("data: {\"delta\":{\"te"), BodyStep::breakOff()}});
  const auto collected = claude()->generateStream("", "x").collect();
  EXPECT_EQ(collected.pieces, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->domain(), ProviderError::kTransportDomain);
}

TEST_F(CloudProviderHttpTest, AStalledBodyEndsAtTheIdleLimit) {
  server.respond({200, {BodyStep::send(openAIEvent("a")), BodyStep::wait(5s)}});
  const auto started = std::chrono::steady_clock::now();
  OpenAIProvider provider("k", server.origin(), settings.settings, kStallTimeouts);
  const auto collected = provider.generateStream("", "x").collect();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(collected.pieces, std::vector<std::string>{"a"});
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->domain(), ProviderError::kTransportDomain);
  EXPECT_EQ(collected.error->code(), 28) << "libcurl's time-out";
  EXPECT_LT(took, 4s);
}

TEST_F(CloudProviderHttpTest, SseBodiesEndAsTheBlocksSay) {
  struct Case {
    const char* name;
    std::vector<BodyStep> steps;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"CRLF framing",
       {BodyStep::send(openAIEvent("a", "\r\n") + openAIEvent("b", "\r\n") +
                       "data: [DONE]\r\n\r\n")},
       {"a", "b"}},
      {"CR framing", {BodyStep::send(openAIEvent("a", "\r") + openAIEvent("b", "\r"))}, {"a", "b"}},
      {"end marker stops reading",
       {BodyStep::send(openAIEvent("a") + "data: [DONE]\n\n" + openAIEvent("late"))},
       {"a"}},
      {"unterminated last event",
       {BodyStep::send(openAIEvent("a") + "data: {\"choices\":[]}")},
       {"a", ""}},
      {"ends exactly after a block", {BodyStep::send(openAIEvent("a"))}, {"a"}},
      {"unterminated end marker", {BodyStep::send(openAIEvent("a") + "data: [DONE]")}, {"a"}},
      {"blocks split across writes",
       {BodyStep::send("data: {\"choices\":[{\"delta\":{\"content\":\"sp"),
        BodyStep::send("lit\"}}]}\r\n\r"), BodyStep::send("\ndata: [DONE]\r\n\r\n")},
       {"split"}},
      {"keep-alive comment gives an empty piece",
       {BodyStep::send(": keep-alive\n\n" + openAIEvent("a"))},
       {"", "a"}},
  };
  for (const auto& c : cases) {
    server.respond({200, c.steps});
    const auto collected = openAI()->generateStream("", "x").collect();
    EXPECT_EQ(collected.pieces, c.pieces) << c.name;
    EXPECT_FALSE(collected.error) << c.name;
  }
}

TEST_F(CloudProviderHttpTest, ErrorsInsideSuccessfulResponsesEndWithTheServerMessage) {
  server.respondWith(claudeEvent("partial") +
                     "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":"
                     "\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n" +
                     claudeEvent("late"));
  auto collected = claude()->generateStream("", "x").collect();
  EXPECT_EQ(collected.pieces, std::vector<std::string>{"partial"});
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->llmError(), LLMError::openAIError("Overloaded"));

  server.respondWith(
      "data: {\"error\":{\"message\":\"quota\",\"type\":\"insufficient_quota\"}}\n\n");
  collected = openAI()->generateStream("", "x").collect();
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->llmError(), LLMError::openAIError("quota"));

  server.respondWith(
      "[{\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"a\"}],"
      "\"role\": \"model\"}}]},\n{\"error\": {\"code\": 500, \"message\": "
      "\"Internal error\", \"status\": \"INTERNAL\"}}\n]");
  collected = gemini()->generateStream("", "x").collect();
  EXPECT_EQ(collected.pieces, std::vector<std::string>{"a"});
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->llmError(), LLMError::openAIError("Internal error"));
}

std::string geminiObject(const std::string& text, const std::string& finish = "") {
  return "{\n  \"candidates\": [\n    {\n      \"content\": {\n        \"parts\": [\n          {\n"
         "            \"text\": \"" +
         text + "\"\n          }\n        ],\n        \"role\": \"model\"\n      }" +
         (finish.empty() ? "" : ",\n      \"finishReason\": \"" + finish + "\"") +
         "\n    }\n  ],\n  \"usageMetadata\": {\n    \"promptTokenCount\": 4,\n"
         "    \"totalTokenCount\": 9\n  },\n  \"modelVersion\": \"gemini-1.5-flash\"\n}";
}

TEST_F(CloudProviderHttpTest, GeminiReadsTheStreamedArrayInAnyLayout) {
  struct Case {
    const char* name;
    std::vector<BodyStep> steps;
    std::vector<std::string> pieces;
  };
  const std::string a = geminiObject("fn main() {");
  const std::string b = geminiObject("}\\n\\\"quoted {\\\"");
  const std::string stop = geminiObject(" end.", "STOP");
  const std::vector<Case> cases = {
      {"the service's own layout: \"[{\" first and \"}]\" last",
       {BodyStep::send("[" + a + "\n,\r\n" + b + "\n,\r\n" + geminiObject("z") + "]")},
       {"fn main() {", "}\n\"quoted {\"", "z"}},
      {"the layout of bracket and comma lines",
       {BodyStep::send("[\n" + a + "\n,\n" + b + "\n]\n")},
       {"fn main() {", "}\n\"quoted {\""}},
      {"STOP yields its own text and ends",
       {BodyStep::send("[" + a + ",\r\n" + stop + ",\r\n" + geminiObject("after") + "]")},
       {"fn main() {", " end."}},
      {"other finish reasons go on",
       {BodyStep::send("[" + geminiObject("x", "MAX_TOKENS") + ",\n" + geminiObject("y") + "]")},
       {"x", "y"}},
      {"objects split across writes",
       {BodyStep::send("[" + a.substr(0, 40)), BodyStep::send(a.substr(40) + ",\r\n"),
        BodyStep::send(b + "]")},
       {"fn main() {", "}\n\"quoted {\""}},
      {"a body ending inside an object drops it",
       {BodyStep::send("[" + a + ",\r\n" + b.substr(0, 30))},
       {"fn main() {"}},
      {"an undecodable object is skipped",
       {BodyStep::send("[{\"x\": 1},\n" + a + "]")},
       {"fn main() {"}},
  };
  for (const auto& c : cases) {
    server.respond({200, c.steps});
    const auto collected = gemini()->generateStream("", "x").collect();
    EXPECT_EQ(collected.pieces, c.pieces) << c.name;
    EXPECT_FALSE(collected.error) << c.name;
  }
}

TEST_F(CloudProviderHttpTest, GeminiYieldsEachObjectBeforeTheBodyEnds) {
  server.respond({200,
                  {BodyStep::send("[" + geminiObject("one") + ",\r\n"), BodyStep::hold(),
                   BodyStep::send(geminiObject("two", "STOP") + "]")}});
  TextStream stream = gemini()->generateStream("", "x");
  const auto first = stream.next(5s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->text(), "one");
  server.release();
  EXPECT_EQ(stream.collect().pieces, std::vector<std::string>{"two"});
}

TEST_F(CloudProviderHttpTest, RequestsThatCannotBeSentEndWithAnErrorAndSendNothing) {
  // Nothing listens on the port of a server that is gone.
  std::string deadOrigin;
  {
    LoopbackServer gone;
    deadOrigin = gone.origin();
  }
  OpenAIProvider refused("k", deadOrigin, settings.settings, kFastTimeouts);
  auto collected = refused.generateStream("", "x").collect();
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->domain(), ProviderError::kTransportDomain);

  OpenAIProvider otherScheme("k", "ftp://127.0.0.1", settings.settings, kFastTimeouts);
  collected = otherScheme.generateStream("", "x").collect();
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->llmError(), LLMError::openAIError("Invalid response"));

  OpenAIProvider noScheme("k", "api.example.com", settings.settings, kFastTimeouts);
  collected = noScheme.generateStream("", "x").collect();
  ASSERT_TRUE(collected.error);
  EXPECT_FALSE(collected.error->llmError());

  // A pasted key with a line break would inject a header of its own.
  collected = claude("sk\r\nX-Injected: 1")->generateStream("", "x").collect();
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->domain(), "Penwhisk.RequestError");

  // Text that is not UTF-8 cannot be written as JSON.
  collected = gemini()->generateStream("", "bad \xFF").collect();
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->domain(), "Penwhisk.JSONError");
  EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CloudProviderHttpTest, AnEventThatNeverEndsStopsAtTheBufferLimit) {
  const std::string mebibyte(1 << 20, 'x');
  const int count = static_cast<int>(ResponseReader::kMaxUnitBytes >> 20) + 2;
  server.respond({200, {BodyStep::send("data: "), BodyStep::sendRepeatedly(mebibyte, count)}});
  auto collected = openAI()->generateStream("", "x").collect();
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->domain(), "Penwhisk.ResponseError");

  server.respond(
      {200, {BodyStep::send("[{\"text\": \""), BodyStep::sendRepeatedly(mebibyte, count)}});
  collected = gemini()->generateStream("", "x").collect();
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->domain(), "Penwhisk.ResponseError");
}

TEST_F(CloudProviderHttpTest, AStreamOutlivesTheProviderThatStartedIt) {
  server.respond({200,
                  {BodyStep::send(openAIEvent("a")), BodyStep::hold(),
                   BodyStep::send(openAIEvent("b") + "data: [DONE]\n\n")}});
  TextStream stream = [&] { return openAI()->generateStream("", "x"); }();
  ASSERT_TRUE(stream.next(5s).has_value());
  server.release();
  const auto rest = stream.collect();
  EXPECT_EQ(rest.pieces, std::vector<std::string>{"b"});
  EXPECT_FALSE(rest.error);
}

std::string deepErrorReport(int depth) {
  return R"({"error":{"x":)" + std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']') + "}}";
}

// The three back ends, each with a body built from an error report or a text.
struct BackEnd {
  const char* name;
  std::function<std::unique_ptr<LLMStreamProvider>(const std::string& origin,
                                                   const std::string& key)>
      makeWithKey;
  std::function<std::string(const std::string& report)> errorBody;
  std::function<std::string(const std::string& text)> answerBody;
  // A body of the right kind that holds no event of the stream.
  std::string bodyWithoutEvents;

  std::unique_ptr<LLMStreamProvider> make(const std::string& origin) const {
    return makeWithKey(origin, "k");
  }
};

class MisbehavingServerTest : public CloudProviderHttpTest {
 protected:
  std::vector<BackEnd> backEnds() {
    return {
        {"claude",
         [&](const std::string& origin, const std::string& key) {
           return std::make_unique<ClaudeProvider>(key, settings.settings, origin, kFastTimeouts);
         },
         [](const std::string& report) { return "event: error\ndata: " + report + "\n\n"; },
         [](const std::string& text) { return claudeEvent(text); }, ": ping\n\n"},
        {"openAI",
         [&](const std::string& origin, const std::string& key) {
           return std::make_unique<OpenAIProvider>(key, origin, settings.settings, kFastTimeouts);
         },
         [](const std::string& report) { return "data: " + report + "\n\n"; },
         [](const std::string& text) { return openAIEvent(text) + "data: [DONE]\n\n"; },
         ": ping\n\n"},
        {"gemini",
         [&](const std::string& origin, const std::string& key) {
           return std::make_unique<GeminiProvider>(key, settings.settings, origin, kFastTimeouts);
         },
         [](const std::string& report) { return "[" + report + "]"; },
         [](const std::string& text) { return "[" + geminiObject(text) + "]"; }, "[]"},
    };
  }
};

TEST_F(MisbehavingServerTest, AnErrorReportNestedVeryDeepEndsTheStreamWithAClearError) {
  for (const auto& backEnd : backEnds()) {
    server.respondWith(backEnd.errorBody(deepErrorReport(100'000)));
    const auto collected = backEnd.make(server.origin())->generateStream("", "x").collect();
    ASSERT_TRUE(collected.error) << backEnd.name;
    EXPECT_EQ(collected.error->description(), payload::tooDeepMessage()) << backEnd.name;
    EXPECT_TRUE(collected.pieces.empty()) << backEnd.name;
  }
}

TEST_F(MisbehavingServerTest, RefusedRequestsShowWhatTheServerSaid) {
  const std::string wrongKey =
      R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error",)"
      R"("param":null,"code":"invalid_api_key"}})";
  for (const auto& backEnd : backEnds()) {
    server.respondWith(wrongKey, 401);
    const auto collected = backEnd.make(server.origin())->generateStream("", "x").collect();
    ASSERT_TRUE(collected.error) << backEnd.name;
    EXPECT_EQ(collected.error->description(), "Incorrect API key provided (401)") << backEnd.name;

    server.respondWith(backEnd.errorBody(R"({"error":{"code":429}})"), 429);
    const auto limited = backEnd.make(server.origin())->generateStream("", "x").collect();
    ASSERT_TRUE(limited.error) << backEnd.name;
    EXPECT_EQ(limited.error->description().rfind("HTTP Error: 429", 0), 0u)
        << limited.error->description();
  }
}

// Wherever a server quotes the request's key back (the error body of a refusal, the reason
// phrase, an error event inside an answer), the error shows "[redacted]" in its place and the
// layer writes nothing to the log: the run's one log line takes the error's own text.
TEST_F(MisbehavingServerTest, AKeyTheServerQuotesBackIsNeitherShownNorLogged) {
  // A key of the usual form, and one without a digit that only the request itself names.
  for (const std::string key : {"sk-proj-0123456789abcdefABCDEF", "onlylettersinthiskey"}) {
    for (const auto& backEnd : backEnds()) {
      const std::string report =
          R"({"error":{"message":"Incorrect API key provided: )" + key + R"(."}})";
      struct Case {
        const char* where;
        std::function<std::optional<ProviderError>()> run;
      };
      const auto collect = [&](const std::string& origin) {
        return backEnd.makeWithKey(origin, key)->generateStream("", "x").collect().error;
      };
      const std::vector<Case> cases = {
          {"refusal body",
           [&] {
             server.respondWith(report, 401);
             return collect(server.origin());
           }},
          {"reason phrase",
           [&] {
             test::MisbehavingServer raw(
                 "", "", "HTTP/1.1 401 Bad key " + key + "\r\nContent-Length: 0\r\n\r\n");
             return collect(raw.origin());
           }},
          {"error event",
           [&] {
             server.respondWith(backEnd.errorBody(report));
             return collect(server.origin());
           }},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(backEnd.name) + ", " + c.where + ", " + key);
        test::FdCapture log(STDERR_FILENO);
        const std::optional<ProviderError> error = c.run();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description().find(key), std::string::npos) << error->description();
        EXPECT_NE(error->description().find("[redacted]"), std::string::npos)
            << error->description();
        EXPECT_EQ(log.text(), "");
      }
    }
  }
}

// The consumer goes away three ways while the server is silent or streams without pause: the
// server must see its peer close the connection at once, not after the idle or transfer limit.
TEST_F(MisbehavingServerTest, ACancelledStreamClosesItsConnectionAtOnce) {
  QtTestApp::ensure();
  enum class Way { dropHandle, cancel, destroyContext };
  for (const bool endless : {false, true}) {
    for (const Way way : {Way::dropHandle, Way::cancel, Way::destroyContext}) {
      const std::string name =
          std::string(endless ? "endless " : "silent ") + std::to_string(static_cast<int>(way));
      test::MisbehavingServer misbehaving(openAIEvent("first"), endless ? openAIEvent("more") : "");
      OpenAIProvider provider("k", misbehaving.origin(), settings.settings, kFastTimeouts);
      std::optional<TextStream> stream = provider.generateStream("", "x");
      auto context = std::make_unique<QObject>();
      if (way == Way::destroyContext) {
        bool arrived = false;
        stream->consume(
            context.get(), [&](std::string) { arrived = true; },
            [](std::optional<ProviderError>) {});
        ASSERT_TRUE(QtTestApp::processUntil([&] { return arrived; })) << name;
      } else {
        ASSERT_TRUE(stream->next(5s).has_value()) << name;
      }
      const auto cancelledAt = std::chrono::steady_clock::now();
      switch (way) {
        case Way::dropHandle:
          stream.reset();
          break;
        case Way::cancel:
          stream->cancel();
          break;
        case Way::destroyContext:
          context.reset();
          break;
      }
      const auto disconnected = misbehaving.disconnectedAt(5s);
      ASSERT_TRUE(disconnected) << name;
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(*disconnected - cancelledAt);
      // About a millisecond on an idle machine; the bound leaves room for a loaded one.
      EXPECT_LT(took, 500ms) << name;
    }
  }
}

TEST_F(MisbehavingServerTest, AnEndlessAnswerEndsAtTheSizeLimitKeepingWhatArrived) {
  const std::string chunk(1000, 'x');
  const std::vector<std::tuple<const char*, std::string, std::string, int>> cases = {
      {"sse", "", openAIEvent(chunk), 0},
      {"gemini", "[",
       R"({"candidates":[{"content":{"parts":[{"text":")" + chunk + R"("}],"role":"model"}}]},)" +
           "\n",
       1},
  };
  for (const auto& [name, opening, repeated, backEnd] : cases) {
    test::MisbehavingServer endless(opening, repeated,
                                    backEnd == 1 ? test::MisbehavingServer::kJsonStreamHead
                                                 : test::MisbehavingServer::kEventStreamHead);
    const auto collected = backEnds()[static_cast<std::size_t>(backEnd) + 1]
                               .make(endless.origin())
                               ->generateStream("", "x")
                               .collect();
    ASSERT_TRUE(collected.error) << name;
    EXPECT_EQ(collected.error->domain(), "Penwhisk.ResponseError") << name;
    EXPECT_EQ(collected.error->description(),
              "The answer is longer than 4 MiB; the rest was not read.");
    const std::string text = collected.text();
    EXPECT_LE(text.size(), ResponseReader::kMaxAnswerBytes) << name;
    EXPECT_GT(text.size(), ResponseReader::kMaxAnswerBytes - 2 * chunk.size()) << name;
    EXPECT_EQ(text.find_first_not_of('x'), std::string::npos) << name;
    EXPECT_TRUE(endless.disconnectedAt(5s)) << "reading stopped: " << name;
  }
}

// A refusal's head arrives and its body trickles a byte at a time or stalls: the stream ends
// with the status soon after the head, not at the idle or transfer limit.
TEST_F(MisbehavingServerTest, ARefusalWhoseBodyNeverEndsEndsWithItsStatusSoon) {
  const std::string head =
      "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
  struct Run {
    std::string name;
    std::unique_ptr<test::MisbehavingServer> server;
    std::optional<TextStream> stream;
  };
  std::vector<Run> runs;
  const auto started = std::chrono::steady_clock::now();
  // All at once: each waits its own error-body time.
  for (const auto& backEnd : backEnds()) {
    for (const std::string trickle : {" ", ""}) {
      Run run;
      run.name = std::string(backEnd.name) + (trickle.empty() ? " stalled" : " trickling");
      run.server = std::make_unique<test::MisbehavingServer>(R"({"error": )", trickle, head, 100ms);
      run.stream = backEnd.make(run.server->origin())->generateStream("", "x");
      runs.push_back(std::move(run));
    }
  }
  for (Run& run : runs) {
    const auto collected = run.stream->collect();
    ASSERT_TRUE(collected.error) << run.name;
    EXPECT_EQ(collected.error->description(), "HTTP Error: 401 Unauthorized") << run.name;
    EXPECT_TRUE(run.server->disconnectedAt(5s)) << run.name;
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, HttpTimeouts{}.errorBody);
  // The idle limit is 10 s and the transfer limit 60 s here.
  EXPECT_LT(took, HttpTimeouts{}.errorBody + 4s);
}

// Replies that stream on without end but carry no text (keep-alive comments, empty deltas,
// objects without parts) end at the bound on the body's bytes.
TEST_F(MisbehavingServerTest, AnEndlessReplyWithoutTextEndsAtTheBodyLimit) {
  struct Case {
    const char* name;
    std::size_t backEnd;
    std::string opening;
    std::string repeated;
  };
  const std::vector<Case> cases = {
      {"keep-alive comments", 1, "", ": ping\n\n"},
      {"empty deltas", 1, "", "data: {\"choices\":[{\"delta\":{}}]}\n\n"},
      {"objects without parts", 2, "[",
       "{\"candidates\":[{\"content\":{\"parts\":[],\"role\":\"model\"}}]},\n"},
  };
  for (const Case& c : cases) {
    test::MisbehavingServer endless(c.opening, c.repeated,
                                    c.backEnd == 2 ? test::MisbehavingServer::kJsonStreamHead
                                                   : test::MisbehavingServer::kEventStreamHead);
    TextStream stream = backEnds()[c.backEnd].make(endless.origin())->generateStream("", "x");
    std::size_t textBytes = 0;
    std::optional<StreamItem> item;
    // Drained as it comes, so the test does not keep a million empty pieces.
    while ((item = stream.next(30s)) && item->isPiece()) {
      textBytes += item->text().size();
    }
    ASSERT_TRUE(item && item->isError()) << c.name;
    EXPECT_EQ(item->error()->description(),
              "The response is longer than 64 MiB; the rest was not read.")
        << c.name;
    EXPECT_EQ(textBytes, 0u) << c.name;
    EXPECT_TRUE(endless.disconnectedAt(5s)) << "reading stopped: " << c.name;
  }
}

std::string gzipped(const std::string& text) {
  z_stream stream{};
  // 16 + the window's bits: a gzip wrapper.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A successful status whose reply is not the stream asked for (a page, an empty body, a body
// without events) ends with an error that says what came back, never as an empty answer; a
// compressed stream is asked for and read.
TEST_F(MisbehavingServerTest, ARepliesThatIsNotTheStreamSaysWhatCameBack) {
  for (const auto& backEnd : backEnds()) {
    struct Case {
      const char* name;
      ScriptedResponse reply;
      std::optional<std::string> error;  // none: the answer "Hi"
    };
    const std::vector<Case> cases = {
        {"a page",
         {200,
          {BodyStep::send("<!DOCTYPE html><html><body>Sign in</body></html>")},
          "text/html; charset=utf-8"},
         "The server sent text/html; charset=utf-8 instead of an answer stream (HTTP 200)."},
        {"an error report as the whole reply",
         {200, {BodyStep::send(R"({"error":{"message":"Quota exceeded"}})")}, "application/json"},
         "Quota exceeded"},
        {"an empty body", {200, {}}, "The server's reply held no answer (HTTP 200, "},
        {"a body without events",
         {200, {BodyStep::send(backEnd.bodyWithoutEvents)}},
         "The server's reply held no answer (HTTP 200, "},
        {"a compressed stream",
         {200,
          {BodyStep::send(gzipped(backEnd.answerBody("Hi")))},
          {},
          {{"Content-Encoding", "gzip"}}},
         std::nullopt},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(backEnd.name) + ": " + c.name);
      server.respond(c.reply);
      const auto collected = backEnd.make(server.origin())->generateStream("", "x").collect();
      if (!c.error) {
        EXPECT_FALSE(collected.error) << collected.error->description();
        EXPECT_EQ(collected.text(), "Hi");
        EXPECT_NE(server.seen().header("Accept-Encoding").find("gzip"), std::string::npos);
        continue;
      }
      ASSERT_TRUE(collected.error);
      EXPECT_EQ(collected.error->description().rfind(*c.error, 0), 0u)
          << collected.error->description();
      EXPECT_EQ(collected.text(), "");
    }
  }
}

// Answers that are not plain text, through each back end: a lone surrogate escape costs its
// own character, not the event; of the controls only tab and line breaks stay (a NUL would cut
// the insertion, ESC and BEL reach a terminal); bidirectional controls are text and stay.
TEST_F(MisbehavingServerTest, AnswerTextIsPlainTextWhateverTheServerSends) {
  const std::string replacement = "\uFFFD";
  struct Case {
    const char* name;
    std::string sent;  // inside a JSON string
    std::string delivered;
  };
  const std::vector<Case> cases = {
      {"a lone high surrogate", R"(a\ud800b)", "a" + replacement + "b"},
      {"a lone low surrogate", R"(\uDC00z)", replacement + "z"},
      {"a high surrogate before another escape", R"(\ud800\u0041)", replacement + "A"},
      {"a pair", R"(\ud83d\ude00)", "\U0001F600"},
      {"an escaped backslash before u", R"(\\ud800)", R"(\ud800)"},
      {"a byte that is not UTF-8", "a\xFF", "a" + replacement},
      {"NUL", R"(a\u0000b)", "ab"},
      {"terminal controls", R"(\u0007\b\u001b[31mred\u001b[0m\u000b\f\u007f\u0085\u009b)",
       "[31mred[0m"},
      {"tab and line breaks", R"(a\tb\r\nc\n)", "a\tb\r\nc\n"},
      {"a bidirectional override", R"(evil\u202etxt.exe)", "evil\u202Etxt.exe"},
  };
  for (const auto& backEnd : backEnds()) {
    for (const Case& c : cases) {
      server.respondWith(backEnd.answerBody(c.sent));
      const auto collected = backEnd.make(server.origin())->generateStream("", "x").collect();
      EXPECT_FALSE(collected.error) << backEnd.name << ", " << c.name;
      EXPECT_EQ(collected.text(), c.delivered) << backEnd.name << ", " << c.name;
    }
  }
  // What follows a NUL still arrives.
  server.respondWith(openAIEvent(R"(before\u0000)") + openAIEvent(" after") + "data: [DONE]\n\n");
  EXPECT_EQ(openAI()->generateStream("", "x").collect().text(), "before after");
}

}  // namespace
}  // namespace penwhisk
