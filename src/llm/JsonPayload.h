#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/BoundedJson.h"

namespace penwhisk::payload {

/// The deepest nesting of arrays and objects read from a server.
using boundedJson::kMaxDepth;

/// The longest server text an error shows, in bytes.
constexpr std::size_t kMaxMessageBytes = 1000;
/// The longest excerpt of an error report without a message, in bytes.
constexpr std::size_t kMaxExcerptBytes = 200;

/// One payload read from outside.
using Parsed = boundedJson::Reading;

/// Reads `text` (invalid UTF-8 replaced first) as JSON nested at most `kMaxDepth` deep.
Parsed read(std::string_view text);

/// The JSON value of `text`, or nothing when it does not parse or is nested too deep.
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

/// The "message" string of a server's error report ({"error": {"message": …}}, also as the first
/// element of an array), or nothing.
std::optional<std::string> serverMessage(const nlohmann::json& value);

/// The message of an error report that a server sent: an "error" member holding a string or an
/// object with a "message" string (the Anthropic `error` event and the OpenAI and Gemini error
/// bodies; Gemini may wrap it in an array). An error object without a message gives a short
/// excerpt of itself. Nothing when `value` is no such report.
std::optional<std::string> serverErrorMessage(const nlohmann::json& value);

using boundedJson::excerpt;

/// The error for a payload nested deeper than `kMaxDepth`.
std::string tooDeepMessage();

}  // namespace penwhisk::payload
