#include <gtest/gtest.h>

#include "settings/Action.h"
#include "settings/ModelChoices.h"

namespace penwhisk {
namespace {

template <typename E>
std::vector<std::string> rawValues() {
  std::vector<std::string> values;
  for (E value : allCases<E>()) {
    values.emplace_back(rawValue(value));
  }
  return values;
}

TEST(ModelChoicesTest, RawValuesInDeclarationOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rawValues<LLMProviderPreference>(), (V{"local", "openAI", "claude", "gemini"}));
  EXPECT_EQ(rawValues<OpenAIModel>(), (V{"gpt-3.5-turbo", "gpt-4o-mini", "gpt-4o", "custom"}));
  EXPECT_EQ(rawValues<ClaudeModel>(), (V{"claude-3-opus-latest", "claude-3-5-sonnet-latest"}));
  EXPECT_EQ(rawValues<GeminiModel>(),
            (V{"gemini-1.5-pro", "gemini-1.5-flash", "gemini-1.5-flash-8b"}));
  EXPECT_EQ(rawValues<LocalModel>(), (V{"Llama-3.2-1B-Instruct-4bit", "Llama-3.2-3B-Instruct-4bit",
                                        "qwen2_5_7B_Instruct_4bit"}));
  EXPECT_EQ(rawValues<ActionInputType>(), (V{"textSelection", "userInput"}));
}

TEST(ModelChoicesTest, UnknownRawValueNamesNoCase) {
  EXPECT_EQ(fromRawValue<LocalModel>("Llama-3.2-3B-Instruct-4bit"), LocalModel::llama3_2_3B);
  EXPECT_FALSE(fromRawValue<LocalModel>("Qwen2.5-7B-Instruct-4bit"));
  EXPECT_FALSE(fromRawValue<LLMProviderPreference>("OpenAI"));
  EXPECT_FALSE(fromRawValue<OpenAIModel>(""));
}

}  // namespace
}  // namespace penwhisk
