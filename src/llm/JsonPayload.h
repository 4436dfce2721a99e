#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace penwhisk::payload {

/// The JSON value of `text` (invalid UTF-8 replaced first), or nothing when it does not parse.
std::optional<nlohmann::json> parse(std::string_view text);

/// Whether an optional member is usable: absent or null reads as none.
inline const nlohmann::json* optionalMember(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

/// Whether `value` decodes as an integer (a whole number, also when written with a fraction).
bool isInteger(const nlohmann::json& value);

/// The message of an error report that a server sent inside a successful response: an "error"
/// member holding a string or an object with a "message" string (the Anthropic `error` event and
/// the OpenAI and Gemini error bodies). Nothing when `value` is no such report.
std::optional<std::string> serverErrorMessage(const nlohmann::json& value);

}  // namespace penwhisk::payload
