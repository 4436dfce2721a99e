// The small reader must never disagree with the full JSON library where it answers.
#include "llm/JsonLite.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "JsonLiteToJson.h"
#include "Mutation.h"
#include "llm/Utf8.h"

namespace penwhisk {
namespace {

using test::toJson;

// Checks one direction only. When the small reader accepts valid UTF-8 text, the full library must
// accept it too, and both must build equal trees. Text the small reader refuses passes silently,
// so the reader may be stricter than the full library but never different from it.
void expectAgreement(const std::string& text) {
  JsonLite reader;
  // Bytes that are not valid UTF-8 are left out of the comparison entirely.
  if (!isValidUtf8(text) || !reader.parse(text)) {
    return;  // the full library decides
  }
  // With no callback and exceptions turned off, a parse error gives a discarded value instead of a
  // throw.
  const auto full = nlohmann::json::parse(text, nullptr, false);
  // A fatal assertion returns only from this helper, which is why the callers look at HasFailure
  // before going on.
  ASSERT_FALSE(full.is_discarded()) << "accepted what the full library rejects: " << text;
  // On a duplicate key, toJson assigns the values in order, so the later value wins, as it does in
  // the full library.
  EXPECT_EQ(toJson(reader, JsonLite::kRoot), full) << text;
}

TEST(JsonLiteTest, AgreesWithTheFullLibraryOnTricksOfTheGrammar) {
  // These cover duplicate keys, every escape including a surrogate pair, a large integer, a scalar
  // root, deep nesting and long runs of white space.
  const std::vector<std::string> accepted = {
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      R"( { "a" : [ ] , "b" : { } } )",
      R"({"t":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
      R"({"a":1,"a":2})",
      R"([-0, 0.5, -12.25, 123456789012345678])",
      R"("just a string")",
      R"([[[[[]]]]])",
      "{\n\t\t        \r\n                \"a\"        :\t\t\t\t\t\t\t\t[\n\n\n\n\n\n\n\n1]\n}   ",
      R"(["\\\"a\u0000b\/", "plain text of more than eight bytes\n", "\u00e9\u00e9\u00e9"])",
  };
  for (const auto& text : accepted) {
    JsonLite reader;
    EXPECT_TRUE(reader.parse(text)) << text;
    expectAgreement(text);
  }
  // Some of these are valid JSON, such as an exponent or a key written with an escape. The reader
  // refuses them, which expectAgreement allows.
  const std::vector<std::string> refused = {
      "",
      "{",
      "{}}",
      "[1,]",
      "{\"a\":1,}",
      "{,}",
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[1e5]",
      "nul",
      "truex",
      "[1 2]",
      "{\"a\" 1}",
      "{\"a\":1 \"b\":2}",
      "\"\\x\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"a\nb\"",
      "{\"\\u0061\":1}",
      "[1] [2]",
      "{1:2}",
      "[\"a\"}",
      "{\n          \x0C\"a\": 1}",
      "[1,          \x0B          2]",
      "[1,              \x1F]",
      "{\"a\":              !}",
  };
  // Only the refusal is checked here; these texts never reach the full library.
  for (const auto& text : refused) {
    JsonLite reader;
    EXPECT_FALSE(reader.parse(text)) << text;
  }
}

TEST(JsonLiteTest, MutatedPayloadsNeverMakeItDisagree) {
  const std::vector<std::string> seeds = {
      R"({"id":"c1","choices":[{"index":0,"delta":{"content":"Hi \"x\" {y}"},"finish_reason":null}]})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"caf\u00e9"}})",
      R"({"candidates":[{"content":{"parts":[{"text":"a\nb"}],"role":"model"},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":4,"totalTokenCount":9}})",
  };
  // The alphabet holds grammar bytes, escape letters, a control byte and bytes above 0x7F, so
  // mutations hit both the structure and the UTF-8 check.
  const std::string alphabet = "{}[]:,\"\\ufe0123456789-.+truefalsnl \n\t\r\x01\xC3\xA9";
  // A fixed seed makes every run try the same mutations, so a failure repeats.
  std::mt19937 random(20261213);
  for (int round = 0; round < 60000; ++round) {
    // The seeds are taken in turn: round 4 uses seed 4 % 3 = 1.
    expectAgreement(
        test::mutated(seeds[static_cast<std::size_t>(round) % seeds.size()], alphabet, random));
    // Stops at the first disagreement instead of reporting thousands of rounds.
    if (HasFailure()) {
      return;
    }
  }
}

// Pretty-printed payloads (the Gemini layout): long runs of indentation, where white space is
// skipped a word at a time, broken by bytes next to the white-space ones and by form feeds and
// vertical tabs, which JSON does not allow; strings with escapes at their edges and in runs.
TEST(JsonLiteTest, MutatedPrettyPrintedPayloadsNeverMakeItDisagree) {
  const std::vector<std::string> seeds = {
      "{\n  \"candidates\": [\n    {\n      \"content\": {\n        \"parts\": [\n"
      "          {\n            \"text\": \"\\\"Sentence\\\" one {x}\\n\\u00e9\\t\\ud83d\\ude00\"\n"
      "          }\n        ],\n        \"role\": \"model\"\n      },\n"
      "      \"finishReason\": null\r\n    }\n  ],\n\t\t\"usageMetadata\": {\n"
      "    \"promptTokenCount\": 12,\n    \"totalTokenCount\": 40\n  }\n}",
      "[\r\n        true,\t\t\t\t\t\t\t\t\t-0.25 ,                 "
      "\"\\\\\\/\\b\\f\\r\\\"\",\n\n\n\n\n\n\n\n\n"
      "  {  }   ,[                        ]        ]",
  };
  // Control bytes next to the white-space ones, plus '!' and 0x7F, break up the indentation runs.
  const std::string alphabet = "{}[]:,\"\\u0123456789-. \n\t\r\x08\x0B\x0C\x0E\x1F!\x7F\xC3\xA9";
  std::mt19937 random(20261214);
  for (int round = 0; round < 40000; ++round) {
    expectAgreement(
        test::mutated(seeds[static_cast<std::size_t>(round) % seeds.size()], alphabet, random));
    if (HasFailure()) {
      return;
    }
  }
}

}  // namespace
}  // namespace penwhisk
