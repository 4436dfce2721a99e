#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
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
  /// The members of the stored action beyond the eight above (a newer version's fields), written
  /// back with it at every save; none for an action made here. Shared, and never changed.
  std::shared_ptr<const nlohmann::json> otherMembers;

  /// Compares name, prompt, input type, minimum selection length and the context flag only.
  bool operator==(const Action& other) const;
};

/// The JSON object of one action (all eight members and its other members, compact); nothing
/// when a string is not valid UTF-8 and so cannot be encoded.
std::optional<std::string> encodeAction(const Action& action);
/// The JSON array of a list of actions; nothing when any action cannot be encoded.
std::optional<std::string> encodeActions(const std::vector<Action>& actions);
/// Nothing when any member is missing, null, mistyped, or "inputType" names no case. Members
/// beyond the eight are kept in `otherMembers`.
std::optional<Action> decodeAction(const std::string& json);
/// Nothing when the text is not an array or any element fails to decode.
std::optional<std::vector<Action>> decodeActions(const std::string& json);

/// An element of a stored action list that does not decode (an action of a newer version, a
/// hand edit): its JSON value and where it stood, so that writing the list back keeps it.
struct UnreadableAction {
  std::size_t position = 0;
  std::shared_ptr<const nlohmann::json> value;
};

/// A stored list read element by element: what decodes, and what does not.
struct ActionListContents {
  std::vector<Action> actions;
  std::vector<UnreadableAction> unreadable;  // in list order
};

/// Nothing when the text is not a JSON array.
std::optional<ActionListContents> decodeActionsKeepingUnreadable(const std::string& json);
/// The JSON array of `actions` with the `unreadable` elements put back at their positions (at
/// the end when the list got shorter); nothing when an action cannot be encoded.
std::optional<std::string> encodeActions(const std::vector<Action>& actions,
                                         const std::vector<UnreadableAction>& unreadable);

}  // namespace penwhisk
