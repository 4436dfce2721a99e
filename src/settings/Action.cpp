/*
 * Converts Action records to and from JSON text. toJson starts from any otherMembers kept at
 * decoding and writes the eight known members over them, so unknown members survive a decode and
 * encode round trip. fromJson requires all eight members with exact JSON kinds. For lists,
 * decodeActions rejects the whole array over one bad element, while decodeActionsKeepingUnreadable
 * keeps bad elements with their positions so that encodeActions can put them back in place.
 */
#include "settings/Action.h"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/BoundedJson.h"

namespace penwhisk {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 8> kMemberNames{
    "name", "systemPrompt",  "inputType", "minSelectionLength", "requiresContext",
    "icon", "generatesText", "enabled"};

json toJson(const Action& action) {
  // Because the known members are assigned after the copy, a known name never takes its value from
  // otherMembers.
  json object = action.otherMembers ? *action.otherMembers : json::object();
  object["name"] = action.name;
  object["systemPrompt"] = action.systemPrompt;
  object["inputType"] = rawValue(action.inputType);
  object["minSelectionLength"] = action.minSelectionLength;
  object["requiresContext"] = action.requiresContext;
  object["icon"] = action.icon;
  object["generatesText"] = action.generatesText;
  object["enabled"] = action.enabled;
  return object;
}

/// The members of `object` that are not among the eight, or nothing when there are none.
std::shared_ptr<const json> otherMembersOf(const json& object) {
  json others = json::object();
  for (const auto& [name, value] : object.items()) {
    if (std::ranges::find(kMemberNames, name) == kMemberNames.end()) {
      others[name] = value;
    }
  }
  // Gives null when there are no extra members, so an action without extras carries no shared
  // object.
  return others.empty() ? nullptr : std::make_shared<const json>(std::move(others));
}

const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool readString(const json& object, const char* name, std::string& out) {
  const json* value = member(object, name);
  if (value == nullptr || !value->is_string()) {
    return false;
  }
  out = value->get<std::string>();
  return true;
}

bool readBool(const json& object, const char* name, bool& out) {
  const json* value = member(object, name);
  if (value == nullptr || !value->is_boolean()) {
    return false;
  }
  out = value->get<bool>();
  return true;
}

// Each member must be present with the exact JSON kind, and inputType must be a raw value that
// fromRawValue accepts; there are no defaults.
std::optional<Action> fromJson(const json& object) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  Action action;
  std::string inputType;
  if (!readString(object, "name", action.name) ||
      !readString(object, "systemPrompt", action.systemPrompt) ||
      !readString(object, "inputType", inputType) || !readString(object, "icon", action.icon) ||
      !readBool(object, "requiresContext", action.requiresContext) ||
      !readBool(object, "generatesText", action.generatesText) ||
      !readBool(object, "enabled", action.enabled)) {
    return std::nullopt;
  }
  const auto type = fromRawValue<ActionInputType>(inputType);
  const json* minLength = member(object, "minSelectionLength");
  if (!type || minLength == nullptr || !minLength->is_number_integer()) {
    return std::nullopt;
  }
  // An unsigned value above INT64_MAX, such as 2^63, is refused because int64_t cannot hold it.
  if (minLength->is_number_unsigned() &&
      minLength->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  action.inputType = *type;
  action.minSelectionLength = minLength->get<std::int64_t>();
  action.otherMembers = otherMembersOf(object);
  return action;
}

std::optional<json> parse(const std::string& text) {
  boundedJson::Reading reading = boundedJson::read(text);
  if (!reading) {
    return std::nullopt;
  }
  return std::move(reading.value);
}

}  // namespace

// Compares five fields: icon, generatesText, enabled and otherMembers play no part.
bool Action::operator==(const Action& other) const {
  return name == other.name && systemPrompt == other.systemPrompt && inputType == other.inputType &&
         minSelectionLength == other.minSelectionLength && requiresContext == other.requiresContext;
}

std::optional<std::string> encodeAction(const Action& action) {
  // dump throws on a string that is not valid UTF-8, and that becomes nullopt.
  try {
    return toJson(action).dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> encodeActions(const std::vector<Action>& actions) {
  return encodeActions(actions, {});
}

// Each unreadable entry goes out once the array has reached its position, or once the actions run
// out; entries must come in ascending position, as decodeActionsKeepingUnreadable produces them.
// For example, position 1 with actions A and B gives [A, kept, B], and a position past the end is
// appended last.
std::optional<std::string> encodeActions(const std::vector<Action>& actions,
                                         const std::vector<UnreadableAction>& unreadable) {
  json array = json::array();
  auto kept = unreadable.begin();
  auto action = actions.begin();
  while (kept != unreadable.end() || action != actions.end()) {
    if (kept != unreadable.end() && (kept->position <= array.size() || action == actions.end())) {
      // An entry without a value is written as JSON null.
      array.push_back(kept->value ? *kept->value : json());
      ++kept;
    } else {
      array.push_back(toJson(*action));
      ++action;
    }
  }
  try {
    return array.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<Action> decodeAction(const std::string& text) {
  const auto value = parse(text);
  return value ? fromJson(*value) : std::nullopt;
}

std::optional<std::vector<Action>> decodeActions(const std::string& text) {
  const auto value = parse(text);
  if (!value || !value->is_array()) {
    return std::nullopt;
  }
  std::vector<Action> actions;
  actions.reserve(value->size());
  // A single element that fails fromJson makes the whole list fail.
  for (const json& element : *value) {
    auto action = fromJson(element);
    if (!action) {
      return std::nullopt;
    }
    actions.push_back(std::move(*action));
  }
  return actions;
}

std::optional<ActionListContents> decodeActionsKeepingUnreadable(const std::string& text) {
  const auto value = parse(text);
  if (!value || !value->is_array()) {
    return std::nullopt;
  }
  ActionListContents contents;
  for (std::size_t position = 0; position < value->size(); ++position) {
    const json& element = (*value)[position];
    if (auto action = fromJson(element)) {
      contents.actions.push_back(std::move(*action));
    } else {
      // The whole element is kept along with its index in the array, so encodeActions can restore
      // it at the same place.
      contents.unreadable.push_back({position, std::make_shared<const json>(element)});
    }
  }
  return contents;
}

}  // namespace penwhisk
