#include "base/BoundedJson.h"

#include <gtest/gtest.h>

#include <sstream>

namespace penwhisk::boundedJson {
namespace {

using Outcome = Reading::Outcome;

std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The limit holds for text and streams alike, wherever the nesting sits, and a filter does not
// lift it.
TEST(BoundedJson, ReadsUpToTheDepthLimitAndNoDeeper) {
  const nlohmann::json::parser_callback_t keepAll = [](int, nlohmann::json::parse_event_t,
                                                       nlohmann::json&) { return true; };
  const struct {
    std::string text;
    Outcome outcome;
  } cases[] = {
      {nested(kMaxDepth), Outcome::value},
      {nested(kMaxDepth + 1), Outcome::tooDeep},
      {R"({"a": 1, "b": )" + nested(100000) + "}", Outcome::tooDeep},
      {R"({"a": )" + nested(100000), Outcome::tooDeep},  // cut short, but too deep first
      {R"({"a": 1,)", Outcome::invalid},
      {"", Outcome::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    std::istringstream stream(c.text);
    for (const Reading& reading : {read(c.text), read(stream), read(c.text, keepAll)}) {
      EXPECT_EQ(reading.outcome, c.outcome);
      EXPECT_EQ(static_cast<bool>(reading), c.outcome == Outcome::value);
      EXPECT_EQ(reading.error.empty(), c.outcome == Outcome::value);
    }
  }
  EXPECT_EQ(read(nested(kMaxDepth + 1)).error, "nested more than 256 levels deep");
}

// Each value is placed in its parent once: a long array of objects reads in one pass with or
// without a filter (a rescan of the parent per closed object took minutes here and hits the
// test's time limit).
TEST(BoundedJson, AMillionEmptyObjectsReadInOnePassWithinTheTestTimeLimit) {
  std::string text = "[";
  for (int i = 0; i < 1'000'000; ++i) {
    text += i == 0 ? "{}" : ",{}";
  }
  text += "]";
  const nlohmann::json::parser_callback_t keepAll = [](int, nlohmann::json::parse_event_t,
                                                       nlohmann::json&) { return true; };
  for (const Reading& reading : {read(text), read(text, keepAll)}) {
    ASSERT_TRUE(reading) << reading.error;
    EXPECT_EQ(reading.value.size(), 1'000'000u);
  }
}

// The parser's error quotes what it read last, which may be the whole rest of a long text.
TEST(BoundedJson, ErrorTextIsBounded) {
  const Reading reading = read("[\"" + std::string(1'000'000, 'x'));
  EXPECT_EQ(reading.outcome, Outcome::invalid);
  EXPECT_LE(reading.error.size(), kMaxErrorBytes + 3);
  EXPECT_EQ(excerpt("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\u2026");  // never cut inside a character
}

// A filter drops values as it would in nlohmann's own parser, and its own errors leave the read.
TEST(BoundedJson, FilterDropsValuesAndItsErrorsPassThrough) {
  const auto dropB = [](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    return !(event == nlohmann::json::parse_event_t::key && parsed == "b");
  };
  EXPECT_EQ(read(R"({"a": 1, "b": 2})", dropB).value, nlohmann::json({{"a", 1}}));
  const auto dropObjects = [](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
    return event != nlohmann::json::parse_event_t::object_end;
  };
  EXPECT_EQ(read(R"([{}, 1, {"a": {}}, 2])", dropObjects).value, nlohmann::json({1, 2}));
  EXPECT_EQ(read("{}", dropObjects).outcome, Outcome::invalid) << "nothing left";
  const auto refuse = [](int, nlohmann::json::parse_event_t, nlohmann::json&) -> bool {
    throw std::runtime_error("refused");
  };
  EXPECT_THROW((void)read("[1]", refuse), std::runtime_error);
}

}  // namespace
}  // namespace penwhisk::boundedJson
