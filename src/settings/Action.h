#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/RawValueEnum.h"

namespace penwhisk {

enum class ActionInputType { textSelection, userInput };

template <>
struct RawValues<ActionInputType> {
  static constexpr std::array<std::pair<ActionInputType, std::string_view>, 2> kCases{{
      {ActionInputType::textSelection, "textSelection"},
      {ActionInputType::userInput, "userInput"},
  }};
};

/// One thing the user can ask for in the overlay. Plain data; strings are UTF-8.
struct Action {
  std::string name;
  std::string systemPrompt;  // the prompt template with its "{{…}}" tags
  ActionInputType inputType = ActionInputType::textSelection;
  std::int64_t minSelectionLength = 1;
  bool requiresContext = false;
  std::string icon;  // a symbol name such as "doc.on.doc"
  bool generatesText = false;
  bool enabled = true;

  /// Compares name, prompt, input type, minimum selection length and the context flag only.
  bool operator==(const Action& other) const;
};

/// The JSON object of one action (all eight members, compact); nothing when a string is not
/// valid UTF-8 and so cannot be encoded.
std::optional<std::string> encodeAction(const Action& action);
/// The JSON array of a list of actions; nothing when any action cannot be encoded.
std::optional<std::string> encodeActions(const std::vector<Action>& actions);
/// Nothing when any member is missing, null, mistyped, or "inputType" names no case.
std::optional<Action> decodeAction(const std::string& json);
/// Nothing when the text is not an array or any element fails to decode.
std::optional<std::vector<Action>> decodeActions(const std::string& json);

}  // namespace penwhisk
