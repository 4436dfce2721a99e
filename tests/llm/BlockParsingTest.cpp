// Block framing and the block parsers of the three cloud back ends, without a network.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <tuple>
#include <vector>

#include "llm/ClaudeProvider.h"
#include "llm/GeminiProvider.h"
#include "llm/JsonArrayScanner.h"
#include "llm/JsonPayload.h"
#include "llm/OpenAIProvider.h"
#include "llm/SseFraming.h"
#include "llm/StreamTask.h"

namespace penwhisk {
namespace {

// Feeds the body in slices of pieceSize bytes (the last slice may be shorter) and returns the
// blocks in order. The callback returns true so feeding goes on. When rest is given, it receives
// what is left after the last complete block.
std::vector<std::string> frame(const std::string& body, std::size_t pieceSize,
                               std::string* rest = nullptr) {
  SseBlockFramer framer;
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at < body.size(); at += pieceSize) {
    framer.feed(std::string_view(body).substr(at, pieceSize), [&](std::string_view block) {
      blocks.emplace_back(block);
      return true;
    });
  }
  if (rest != nullptr) {
    *rest = framer.remainder();
  }
  return blocks;
}

// One framing expectation: a label for failure messages, the body, the blocks it must yield and
// the leftover text.
struct FramingCase {
  const char* name;
  std::string body;
  std::vector<std::string> blocks;
  std::string rest;
};

// The expected results show the rules. A block ends at the second of two consecutive line breaks.
// Its text stops at a closing CR, and the LF that follows such a CR is dropped: "data:
// a\r\n\r\ndata: b" yields "data: a\r\n\r", and the next block starts at "data". A CR LF followed
// by an LF also ends a block. One line break does not, and a third LF starts the next block.
TEST(SseBlockFramerTest, EndsBlocksAtEveryKindOfBlankLineWhateverThePieceSize) {
  const std::vector<FramingCase> cases = {
      {"LF LF", "data: a\n\ndata: b\n\n", {"data: a\n\n", "data: b\n\n"}, ""},
      {"CRLF CRLF", "data: a\r\n\r\ndata: b\r\n\r\n", {"data: a\r\n\r", "data: b\r\n\r"}, ""},
      {"CR CR", "data: a\r\rdata: b\r\r", {"data: a\r\r", "data: b\r\r"}, ""},
      {"mixed LF CRLF", "data: a\n\r\ndata: b", {"data: a\n\r"}, "data: b"},
      {"CRLF then LF", "data: a\r\n\ndata: b\n", {"data: a\r\n\n"}, "data: b\n"},
      {"lines inside a block", "event: x\r\ndata: a\r\n\r\n", {"event: x\r\ndata: a\r\n\r"}, ""},
      {"single line break", "data: a\ndata: b\n", {}, "data: a\ndata: b\n"},
      {"leading blank line", "\n\ndata: a\n\n", {"\n\n", "data: a\n\n"}, ""},
      {"three line feeds", "data: a\n\n\ndata: b\n\n", {"data: a\n\n", "\ndata: b\n\n"}, ""},
  };
  for (const auto& c : cases) {
    // Piece sizes 1, 2 and 3 split CR and LF across feed calls, so the framer must carry a pending
    // CR from one call to the next. A size of 1000 takes the whole body at once.
    for (const std::size_t pieceSize :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
      std::string rest;
      EXPECT_EQ(frame(c.body, pieceSize, &rest), c.blocks) << c.name << " / " << pieceSize;
      EXPECT_EQ(rest, c.rest) << c.name << " / " << pieceSize;
    }
  }
}

// Returning false from the callback stops framing at once. feed returns false, and the second
// complete block is never handed over.
TEST(SseBlockFramerTest, StopsAtOnceWhenAskedTo) {
  SseBlockFramer framer;
  int seen = 0;
  EXPECT_FALSE(framer.feed("data: a\n\ndata: b\n\n", [&](std::string_view) {
    ++seen;
    return false;
  }));
  EXPECT_EQ(seen, 1);
}

// Shorthand that keeps the expected results in the case tables short.
BlockResult text(std::string value) {
  return BlockResult::text(std::move(value));
}

// The kinds are compared as ints, and the value is compared as is. The name labels any failure
// with the block that caused it.
void expectResult(const BlockResult& actual, const BlockResult& expected, const std::string& name) {
  EXPECT_EQ(static_cast<int>(actual.kind), static_cast<int>(expected.kind)) << name;
  EXPECT_EQ(actual.value, expected.value) << name;
}

// Only the first data line that carries a string text counts: "one" wins over "two". Lines that
// are not JSON, have a non-string text or have a null delta are skipped. "[DONE]" ends the stream
// only after "data: " with a space, and only when no earlier line gave text. Invalid bytes such as
// \xFF come back as U+FFFD (EF BF BD). An error event turns into an error result with the server's
// message.
TEST(ClaudeParseStreamChunkTest, FollowsTheDataLineRules) {
  const std::vector<std::pair<std::string, BlockResult>> cases = {
      {"event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":"
       "{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n",
       text("Hi")},
      {"data: {\"type\":\"message_start\"}\n\n", text("")},
      {"event: ping\n\n", text("")},
      {"data: {\"delta\":{\"text\":\"one\"}}\ndata: {\"delta\":{\"text\":\"two\"}}\n\n",
       text("one")},
      {"data: [DONE]\n\n", BlockResult::end()},
      {"data: {\"delta\":{\"text\":\"last\"}}\ndata: [DONE]\n\n", text("last")},
      {"data:[DONE]\n\n", text("")},
      {"data: plain words\ndata: {\"delta\":{\"text\":\"ok\"}}\n\n", text("ok")},
      {"data: {\"delta\":{\"text\":null}}\n\n", text("")},
      {"data: {\"delta\":{\"text\":\"\"}}\n\n", text("")},
      {"data: {\"delta\":{\"text\":5}}\ndata: {\"delta\":{\"text\":\"b\"}}\n\n", text("b")},
      {"data: {\"delta\":null}\n\n", text("")},
      {"data: {\"delta\":{\"text\":\"caf\xC3\xA9\"}}\r\n\r\n", text("caf\xC3\xA9")},
      {"data: {\"delta\":{\"text\":\"bad \xFF byte\"}}\n\n", text("bad \xEF\xBF\xBD byte")},
      // The server's error event inside a successful response.
      {"event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
       "\"message\":\"Overloaded\"}}\n\n",
       BlockResult::error("Overloaded")},
  };
  for (const auto& [block, expected] : cases) {
    expectResult(ClaudeProvider::parseStreamChunk(block), expected, block);
  }
}

// Only the first choice's delta content counts. A later choice without a delta makes the whole
// block give empty text even after "a". The error member can be an object with a message or a
// plain string, and an error of null is ignored.
TEST(OpenAIParseStreamChunkTest, FollowsTheDataLineRules) {
  const std::vector<std::pair<std::string, BlockResult>> cases = {
      {"data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n", text("Hi")},
      {"data: {\"choices\":[]}\n\n", text("")},
      {"data: {\"choices\":[{\"delta\":{}}]}\n\n", text("")},
      {"data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n\n", text("")},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n\n", text("")},
      {"data: {\"choices\":[{\"index\":0}]}\n\n", text("")},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"delta\":{\"content\":\"b\"}}]}\n\n",
       text("a")},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"index\":1}]}\n\n", text("")},
      {"data: [DONE]\n\n", BlockResult::end()},
      {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"x\"},"
       "\"finish_reason\":null}]}\r\n\r\n",
       text("x")},
      {"data: {\"error\":{\"message\":\"Rate limit reached\",\"type\":\"requests\"}}\n\n",
       BlockResult::error("Rate limit reached")},
      {"data: {\"error\":\"model not found\"}\n\n", BlockResult::error("model not found")},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}],\"error\":null}\n\n", text("ok")},
  };
  for (const auto& [block, expected] : cases) {
    expectResult(OpenAIProvider::parseStreamChunk(block), expected, block);
  }
}

// Feeds the body to a JsonArrayScanner in slices of pieceSize bytes and collects each top-level
// object it hands back.
std::vector<std::string> scan(const std::string& body, std::size_t pieceSize) {
  JsonArrayScanner scanner;
  std::vector<std::string> objects;
  for (std::size_t at = 0; at < body.size(); at += pieceSize) {
    scanner.feed(std::string_view(body).substr(at, pieceSize), [&](std::string_view object) {
      objects.emplace_back(object);
      return true;
    });
  }
  return objects;
}

// Objects are cut by matching braces. Braces inside strings, even after an escaped quote, do not
// count, and nested objects are not emitted on their own. A stray "}" before the first object is
// skipped. An object cut off at the end of the body is never emitted, which is why the last case
// expects only a.
TEST(JsonArrayScannerTest, CutsObjectsWhateverTheLayout) {
  const std::string a = R"({"t":"x { y"})";
  const std::string b = R"({"t":"}\"{","n":{"m":[1,{"k":2}]}})";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"[" + a + ",\n" + b + "]", {a, b}},
      {"[\n" + a + "\n,\n" + b + "\n]\n", {a, b}},
      {"[{\n" + a.substr(1) + ",\r\n" + b.substr(0, b.size() - 1) + "\n}]", {a, b}},
      {"} stray " + a, {a}},
      {"[" + a + "," + b.substr(0, 10), {a}},
  };
  for (const auto& [body, expected] : cases) {
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      auto objects = scan(body, pieceSize);
      // ASSERT stops this body at a count mismatch, so the loop below never indexes past the
      // expected objects.
      ASSERT_EQ(objects.size(), expected.size()) << body;
      for (std::size_t i = 0; i < objects.size(); ++i) {
        // Layout inside an object may differ (line breaks); the JSON must not.
        EXPECT_EQ(nlohmann::json::parse(objects[i]), nlohmann::json::parse(expected[i])) << body;
      }
    }
  }
}

// The text is spliced in without JSON escaping. The extra text lands inside the candidate, after
// its content.
std::string geminiObject(const std::string& text, const std::string& extra = "") {
  return R"({"candidates": [{"content": {"parts": [{"text": ")" + text + R"("}],"role": "model"})" +
         extra + "}]}";
}

// Only finishReason "STOP" sets ends, and "MAX_TOKENS" does not. Empty parts give no piece. A
// usageMetadata without totalTokenCount fails the object. A second candidate, even an empty one,
// fails the object. A non-integral count such as 2.5 fails, while 3.0 decodes. An error member or
// a promptFeedback blockReason becomes the error text, as in "Prompt blocked: SAFETY".
TEST(GeminiParseObjectTest, DecodesUnderTheShapeRules) {
  struct Case {
    std::string object;
    std::optional<std::string> piece;
    bool ends;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {geminiObject("Hello"), "Hello", false, {}},
      {geminiObject("Last", R"(,"finishReason": "STOP")"), "Last", true, {}},
      {geminiObject("", R"(,"finishReason": "STOP")"), "", true, {}},
      {geminiObject("cut", R"(,"finishReason": "MAX_TOKENS")"), "cut", false, {}},
      {R"({"candidates": [{"content": {"parts": [], "role": "model"}}]})", {}, false, {}},
      {R"({"candidates": [{"content": {"parts": [], "role": "model"},"finishReason": "STOP"}]})",
       {},
       true,
       {}},
      {R"({"candidates": []})", {}, false, {}},
      // No role: the whole object fails, so its finish reason is not seen either.
      {R"({"candidates": [{"content": {"parts": [{"text": "x"}]},"finishReason": "STOP"}]})",
       {},
       false,
       {}},
      {geminiObject("x") + "", "x", false, {}},
      {R"({"candidates": [{"content": {"parts": [{"text": "x"}], "role": "model"}}],)"
       R"("usageMetadata": {"promptTokenCount": 3}})",
       {},
       false,
       {}},
      {R"({"candidates": [{"content": {"parts": [{"text": "x"}], "role": "model"}}],)"
       R"("usageMetadata": {"promptTokenCount": 3, "totalTokenCount": 9},"modelVersion": "m"})",
       "x",
       false,
       {}},
      {R"({"error": {"code": 429, "message": "Resource exhausted", "status": "X"}})",
       {},
       false,
       "Resource exhausted"},
      {R"({"promptFeedback": {"blockReason": "SAFETY"}, "usageMetadata": {"promptTokenCount": 3,)"
       R"( "totalTokenCount": 3}})",
       {},
       false,
       "Prompt blocked: SAFETY"},
      {R"({"candidates": [}})", {}, false, {}},
      // A member of the wrong type fails the object wherever it is, also where it is not used.
      {R"({"candidates": [{"content": {"parts": [{"text": "x"}], "role": "model"}}],)"
       R"("modelVersion": 3})",
       {},
       false,
       {}},
      {geminiObject("x", R"(,"finishReason": 1)"), {}, false, {}},
      {R"({"candidates": [{"content": {"parts": [{"text": "x"}, {"text": 5}], "role": "model"}}]})",
       {},
       false,
       {}},
      {R"({"candidates": [{"content": {"parts": [{"text": "x"}], "role": "model"}}, {}]})",
       {},
       false,
       {}},
      {R"({"candidates": [{"content": {"parts": [{"text": "x"}], "role": "model"}}],)"
       R"("usageMetadata": {"promptTokenCount": 3, "totalTokenCount": 9,)"
       R"( "candidatesTokenCount": "6"}})",
       {},
       false,
       {}},
      {R"({"candidates": [{"content": {"parts": [{"text": "x"}], "role": "model"}}],)"
       R"("usageMetadata": {"promptTokenCount": 2.5, "totalTokenCount": 9}})",
       {},
       false,
       {}},
      // Whole numbers written with a fraction decode; null reads as absent; the last of repeated
      // keys counts.
      {R"({"candidates": [{"content": {"parts": [{"text": "x"}], "role": "model"}}],)"
       R"("usageMetadata": {"promptTokenCount": 3.0, "totalTokenCount": 9,)"
       R"( "candidatesTokenCount": 6.0}})",
       "x",
       false,
       {}},
      {R"({"candidates": [{"content": {"parts": [{"text": "x"}], "role": "model"},)"
       R"("finishReason": null}], "modelVersion": null})",
       "x",
       false,
       {}},
      {geminiObject("x", R"(,"finishReason": "STOP","finishReason": null)"), "x", false, {}},
      {geminiObject("x", R"(,"finishReason": null,"finishReason": "STOP")"), "x", true, {}},
  };
  for (const auto& c : cases) {
    // Each case checks the piece, the end flag and the error separately, so a mismatch shows which
    // of them is wrong.
    const auto result = GeminiProvider::parseObject(c.object);
    EXPECT_EQ(result.piece, c.piece) << c.object;
    EXPECT_EQ(result.ends, c.ends) << c.object;
    EXPECT_EQ(result.error, c.error) << c.object;
  }
}

// An error report nested `depth` deep: {"error":{"x":[[[...]]]}}.
std::string deepError(int depth) {
  // For example, a depth of 2 gives {"error":{"x":[[]]}}.
  return R"({"error":{"x":)" + std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']') + "}}";
}

// Reports nested too deep, or without a message, end the stream with a short text instead of
// being walked to the bottom (which used to overflow the stack).
TEST(ErrorReportTest, DeepOrMessageLessReportsEndWithABoundedText) {
  // substr(9, size - 10) drops the leading {"error": (9 bytes) and the final brace, which leaves
  // the error member's own JSON. With its two braces and 200 brackets it is 202 levels deep,
  // inside the limit. It is longer than 200 bytes, so the excerpt is 200 bytes plus the 3-byte
  // UTF-8 ellipsis.
  const std::string tooDeep = payload::tooDeepMessage();
  const std::string shallow = deepError(200);
  const std::string shallowExcerpt = payload::excerpt(shallow.substr(9, shallow.size() - 10), 200);
  ASSERT_EQ(shallowExcerpt.size(), 200 + std::string("\u2026").size());
  // A depth of 300 makes 302 levels and goes past the limit. An error without a message reports
  // its own JSON text, as {"code":7} shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {deepError(100'000), tooDeep},
      {deepError(300), tooDeep},
      {shallow, shallowExcerpt},
      {R"({"error":{"code":7}})", R"({"code":7})"},
  };
  // Each payload goes through all three parsers: framed as an SSE block for Claude and OpenAI, and
  // bare for Gemini, which must then give no piece.
  for (const auto& [payload, message] : cases) {
    const std::string block = "data: " + payload + "\n\n";
    expectResult(ClaudeProvider::parseStreamChunk(block), BlockResult::error(message),
                 block.substr(0, 60));
    expectResult(OpenAIProvider::parseStreamChunk(block), BlockResult::error(message),
                 block.substr(0, 60));
    const auto gemini = GeminiProvider::parseObject(payload);
    EXPECT_EQ(gemini.error, message) << payload.substr(0, 60);
    EXPECT_FALSE(gemini.piece);
  }
  // Depth up to the limit is read; deep inside an answer the same limit holds.
  EXPECT_EQ(payload::read(std::string(256, '[') + std::string(256, ']')).outcome,
            payload::Parsed::Outcome::value);
  EXPECT_EQ(payload::read(std::string(257, '[') + std::string(257, ']')).outcome,
            payload::Parsed::Outcome::tooDeep);
  // Nesting 1000 levels deep inside a member that is never used still turns the whole block into
  // the too-deep error, even though text "x" comes before it.
  const std::string deepAnswer = R"(data: {"delta":{"text":"x","extra":)" + std::string(1000, '[') +
                                 std::string(1000, ']') + "}}\n\n";
  expectResult(ClaudeProvider::parseStreamChunk(deepAnswer), BlockResult::error(tooDeep),
               "deep answer");
}

// A message found in the body gets "(status)" appended, whether it comes in the OpenAI shape, the
// Anthropic shape or a Gemini array. Without a usable message, the result is "HTTP Error: " with
// the status and reason. An empty reason is filled with the standard phrase for 429 and 503, and
// 418 stays a bare number. A body nested too deep falls back to the status line.
TEST(ErrorReportTest, RefusedStatusesSayWhatTheServerSaid) {
  const std::vector<std::tuple<long, std::string, std::string, std::string>> cases = {
      {401, "Unauthorized",
       R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})",
       "Incorrect API key provided (401)"},
      {401, "",
       R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       "invalid x-api-key (401)"},
      {429, "", R"([{"error":{"code":429,"message":"Resource exhausted","status":"X"}}])",
       "Resource exhausted (429)"},
      {429, "Too Many Requests", "", "HTTP Error: 429 Too Many Requests"},
      {429, "", "<html>busy</html>", "HTTP Error: 429 Too Many Requests"},
      {503, "", R"({"error":{}})", "HTTP Error: 503 Service Unavailable"},
      {418, "", "", "HTTP Error: 418"},
      {500, "Internal Server Error", deepError(100'000), "HTTP Error: 500 Internal Server Error"},
  };
  for (const auto& [status, reason, body, expected] : cases) {
    EXPECT_EQ(refusedStatusMessage(status, reason, body), expected) << body.substr(0, 60);
  }
}

}  // namespace
}  // namespace penwhisk
