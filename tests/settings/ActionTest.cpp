/*
 * Checks the JSON form of settings actions. encodeAction, decodeAction, encodeActions and
 * decodeActions return optionals, and a failed decode comes back empty. The tests cover round
 * trips of the defaults, the exact members written, strict member types on reading, members this
 * version does not know being written back unchanged, lists that fail as a whole, which fields
 * equality compares, and the fixed prompt sizes of the default actions.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/Action.h"
#include "settings/SettingsManager.h"

namespace penwhisk {
namespace {

// Sets all eight known members with valid types; the failure cases remove or retype exactly one.
const char* const kValidAction =
    R"({"name":"N","systemPrompt":"P","inputType":"userInput","minSelectionLength":3,)"
    R"("requiresContext":true,"icon":"i","generatesText":true,"enabled":false})";

TEST(ActionTest, EveryDefaultActionRoundTripsThroughJson) {
  auto actions = SettingsManager::defaultActions();
  actions.push_back(SettingsManager::defaultComposeAction());
  for (const Action& action : actions) {
    const auto encoded = encodeAction(action);
    ASSERT_TRUE(encoded);
    const auto decoded = decodeAction(*encoded);
    ASSERT_TRUE(decoded) << *encoded;
    // Equality skips icon, generatesText and enabled, so those three are compared on their own.
    EXPECT_EQ(*decoded, action);
    // Fields outside equality survive too.
    EXPECT_EQ(decoded->icon, action.icon);
    EXPECT_EQ(decoded->generatesText, action.generatesText);
    EXPECT_EQ(decoded->enabled, action.enabled);
  }
}

TEST(ActionTest, EncodesExactlyTheEightMembers) {
  // The first default action is "Copy", which has an empty system prompt and generates no text.
  const auto json = nlohmann::json::parse(*encodeAction(SettingsManager::defaultActions()[0]));
  EXPECT_EQ(json.size(), 8u);
  EXPECT_EQ(json["name"], "Copy");
  EXPECT_EQ(json["systemPrompt"], "");
  EXPECT_EQ(json["inputType"], "textSelection");
  EXPECT_TRUE(json["minSelectionLength"].is_number_integer());
  EXPECT_EQ(json["generatesText"], false);
}

TEST(ActionTest, EllipsisNameSurvivesAsFifteenBytes) {
  const Action& rewrite = SettingsManager::defaultActions()[6];
  EXPECT_EQ(rewrite.name, "Rewrite into\xE2\x80\xA6");
  // The 12 ASCII bytes of "Rewrite into" plus the three-byte UTF-8 ellipsis make 15.
  EXPECT_EQ(rewrite.name.size(), 15u);
  const auto decoded = decodeAction(*encodeAction(rewrite));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->name, rewrite.name);
}

TEST(ActionTest, DecodingRejectsMissingNullOrMistypedMembers) {
  auto withMember = [](const char* name, nlohmann::json value) {
    auto json = nlohmann::json::parse(kValidAction);
    json[name] = std::move(value);
    return json.dump();
  };
  auto without = [](const char* name) {
    auto json = nlohmann::json::parse(kValidAction);
    json.erase(name);
    return json.dump();
  };
  ASSERT_TRUE(decodeAction(kValidAction));
  const std::vector<std::string> bad{
      without("enabled"),
      without("name"),
      withMember("icon", nullptr),
      withMember("inputType", "selection"),
      withMember("minSelectionLength", 1.5),
      withMember("minSelectionLength", "1"),
      withMember("requiresContext", 1),
      withMember("systemPrompt", nlohmann::json::array()),
      "[]",
      "not json",
  };
  for (const std::string& text : bad) {
    EXPECT_FALSE(decodeAction(text)) << text;
  }
  // Extra members do not stop the reading.
  EXPECT_TRUE(decodeAction(withMember("extra", 1)));
}

TEST(ActionTest, MembersBeyondTheEightAreWrittenBackWithTheAction) {
  // A newer version's action: a plain member and a nested one this version does not know.
  auto stored = nlohmann::json::parse(kValidAction);
  stored["shortcut"] = "ctrl+1";
  stored["appearance"] = {{"tint", "red"}, {"tags", {"mail", {{"weight", 2}}}}};
  auto action = decodeAction(stored.dump());
  ASSERT_TRUE(action);
  // Compared as parsed JSON, so member order in the output does not matter. The nested
  // "appearance" value must come back whole.
  EXPECT_EQ(nlohmann::json::parse(*encodeAction(*action)), stored);

  // Changing what this version knows leaves the rest as it was.
  action->name = "Renamed";
  action->enabled = true;
  auto expected = stored;
  expected["name"] = "Renamed";
  expected["enabled"] = true;
  EXPECT_EQ(nlohmann::json::parse(*encodeAction(*action)), expected);
  // The list encoder keeps each element's unknown members too.
  EXPECT_EQ(nlohmann::json::parse(*encodeActions({*action, *action})),
            nlohmann::json::array({expected, expected}));
}

TEST(ActionTest, OneBadElementFailsTheWholeList) {
  const std::string good = kValidAction;
  auto bad = nlohmann::json::parse(kValidAction);
  bad.erase("enabled");
  EXPECT_EQ(decodeActions("[" + good + "," + good + "]")->size(), 2u);
  EXPECT_FALSE(decodeActions("[" + good + "," + bad.dump() + "]"));
  // A single object, not an array, is also rejected as a list.
  EXPECT_FALSE(decodeActions(good));
}

TEST(ActionTest, EqualityIgnoresIconGeneratesTextAndEnabled) {
  Action a = *decodeAction(kValidAction);
  Action b = a;
  b.icon = "other";
  b.generatesText = !a.generatesText;
  b.enabled = !a.enabled;
  EXPECT_EQ(a, b);
  b.requiresContext = !a.requiresContext;
  EXPECT_NE(a, b);
}

TEST(ActionTest, TemplatesHaveTheirCharacterCounts) {
  const auto& actions = SettingsManager::defaultActions();
  // Sizes are in bytes (std::string::size), one per default action in order; the first, Copy, has
  // no prompt.
  const std::vector<std::size_t> counts{0, 1148, 1411, 1274, 1402, 1363, 1225};
  ASSERT_EQ(actions.size(), counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_EQ(actions[i].systemPrompt.size(), counts[i]) << actions[i].name;
  }
  EXPECT_EQ(SettingsManager::defaultComposeAction().systemPrompt.size(), 1203u);
}

}  // namespace
}  // namespace penwhisk
