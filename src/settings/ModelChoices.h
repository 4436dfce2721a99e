/*
 * Declares the provider choice and each provider's model choice as enumerations, and ties every
 * case to the raw string that is stored in user defaults and sent. Conversions go through
 * rawValue, fromRawValue and allCases, which walk each kCases table in declaration order. A stored
 * string that names no case converts to nothing, and the settings getters then use their fallback.
 */
#pragma once

#include <QMetaType>

#include "settings/RawValueEnum.h"

namespace penwhisk {

// SettingsManager reads a missing or unknown stored provider as openAI.
enum class LLMProviderPreference { local, openAI, claude, gemini };
enum class OpenAIModel { gpt3_5Turbo, gpt4o_mini, gpt4o, custom };
enum class ClaudeModel { opus, sonnet };
enum class GeminiModel { pro, flash, flash8b };
enum class LocalModel { llama3_2_1B, llama3_2_3B, qwen2_5_7B };

template <>
struct RawValues<LLMProviderPreference> {
  // The array size is written by hand and must equal the number of entries. A larger size leaves
  // value-initialised pairs with empty raw values, and allCases would return them.
  static constexpr std::array<std::pair<LLMProviderPreference, std::string_view>, 4> kCases{{
      {LLMProviderPreference::local, "local"},
      {LLMProviderPreference::openAI, "openAI"},
      {LLMProviderPreference::claude, "claude"},
      {LLMProviderPreference::gemini, "gemini"},
  }};
};

template <>
struct RawValues<OpenAIModel> {
  // custom stands for a model typed by the user. Its name is kept under its own settings key, not
  // in this raw value.
  static constexpr std::array<std::pair<OpenAIModel, std::string_view>, 4> kCases{{
      {OpenAIModel::gpt3_5Turbo, "gpt-3.5-turbo"},
      {OpenAIModel::gpt4o_mini, "gpt-4o-mini"},
      {OpenAIModel::gpt4o, "gpt-4o"},
      {OpenAIModel::custom, "custom"},
  }};
};

template <>
struct RawValues<ClaudeModel> {
  static constexpr std::array<std::pair<ClaudeModel, std::string_view>, 2> kCases{{
      {ClaudeModel::opus, "claude-3-opus-latest"},
      {ClaudeModel::sonnet, "claude-3-5-sonnet-latest"},
  }};
};

template <>
struct RawValues<GeminiModel> {
  static constexpr std::array<std::pair<GeminiModel, std::string_view>, 3> kCases{{
      {GeminiModel::pro, "gemini-1.5-pro"},
      {GeminiModel::flash, "gemini-1.5-flash"},
      {GeminiModel::flash8b, "gemini-1.5-flash-8b"},
  }};
};

template <>
struct RawValues<LocalModel> {
  static constexpr std::array<std::pair<LocalModel, std::string_view>, 3> kCases{{
      {LocalModel::llama3_2_1B, "Llama-3.2-1B-Instruct-4bit"},
      {LocalModel::llama3_2_3B, "Llama-3.2-3B-Instruct-4bit"},
      {LocalModel::qwen2_5_7B, "qwen2_5_7B_Instruct_4bit"},
  }};
};

}  // namespace penwhisk

// This lets the provider preference travel in QVariant and in queued signal arguments, such as the
// published-provider change signal.
Q_DECLARE_METATYPE(penwhisk::LLMProviderPreference)
