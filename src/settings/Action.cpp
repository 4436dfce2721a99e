#include "settings/Action.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/BoundedJson.h"

namespace penwhisk {

namespace {

using nlohmann::json;

json toJson(const Action& action) {
  return json{
      {"name", action.name},
      {"systemPrompt", action.systemPrompt},
      {"inputType", rawValue(action.inputType)},
      {"minSelectionLength", action.minSelectionLength},
      {"requiresContext", action.requiresContext},
      {"icon", action.icon},
      {"generatesText", action.generatesText},
      {"enabled", action.enabled},
  };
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
  if (minLength->is_number_unsigned() &&
      minLength->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  action.inputType = *type;
  action.minSelectionLength = minLength->get<std::int64_t>();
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

bool Action::operator==(const Action& other) const {
  return name == other.name && systemPrompt == other.systemPrompt && inputType == other.inputType &&
         minSelectionLength == other.minSelectionLength && requiresContext == other.requiresContext;
}

std::optional<std::string> encodeAction(const Action& action) {
  try {
    return toJson(action).dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> encodeActions(const std::vector<Action>& actions) {
  return encodeActions(actions, {});
}

std::optional<std::string> encodeActions(const std::vector<Action>& actions,
                                         const std::vector<UnreadableAction>& unreadable) {
  json array = json::array();
  auto kept = unreadable.begin();
  auto action = actions.begin();
  while (kept != unreadable.end() || action != actions.end()) {
    if (kept != unreadable.end() && (kept->position <= array.size() || action == actions.end())) {
      // Valid JSON when it was read; a failure (a caller's mistake) is kept as null.
      array.push_back(boundedJson::read(kept->json).value);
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
      contents.unreadable.push_back({position, element.dump()});
    }
  }
  return contents;
}

}  // namespace penwhisk
