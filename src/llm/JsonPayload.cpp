/*
 * Turns payload text into JSON values and pulls a server's error text out of them. `read` first
 * repairs invalid UTF-8, then rewrites lone surrogate escapes, and only then hands the text to
 * `boundedJson::read`; `parse` keeps only a successful value. The message helpers look at an
 * object, or at an array's first element, for its `error` member and return a bounded excerpt of
 * it.
 */
#include "llm/JsonPayload.h"

#include <cmath>

#include "llm/Utf8.h"

namespace penwhisk::payload {

using nlohmann::json;

namespace {

// The four hex digits starting at `at` as one code unit, or nothing when fewer than four bytes
// remain or any of them is not a hex digit.
std::optional<unsigned> hexUnit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) {
    return std::nullopt;
  }
  unsigned unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A "\ud800" escape without its other half names no character, and the parser refuses the
// whole payload for it (an answer's event lost for one bad code unit). Each such escape becomes
// "\ufffd", as invalid UTF-8 bytes become U+FFFD. Nothing when there is none.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  std::size_t at = text.find('\\');
  while (at != std::string_view::npos && at + 1 < text.size()) {
    if (text[at + 1] != 'u') {
      at = text.find('\\', at + 2);  // another escape, "\\" among them
      continue;
    }
    const std::optional<unsigned> unit = hexUnit(text, at + 2);
    std::size_t next = at + 6;
    bool lone = unit && isLowSurrogate(*unit);
    if (unit && isHighSurrogate(*unit)) {
      const std::optional<unsigned> low =
          text.substr(at + 6, 2) == "\\u" ? hexUnit(text, at + 8) : std::nullopt;
      const bool paired = low && isLowSurrogate(*low);
      lone = !paired;
      // A paired high and low surrogate is skipped as one 12-byte unit, so its low half is not
      // seen again as lone.
      next = paired ? at + 12 : at + 6;
    }
    if (lone) {
      if (!out) {
        out.emplace();
      }
      out->append(text.substr(copied, at - copied)).append("\\ufffd");
      copied = at + 6;
    }
    at = text.find('\\', std::min(next, text.size()));
  }
  if (out) {
    out->append(text.substr(copied));
  }
  return out;
}

}  // namespace

Parsed read(std::string_view text) {
  // UTF-8 repair comes first, so the surrogate pass scans text the parser will accept byte by
  // byte.
  const std::string valid = isValidUtf8(text) ? std::string() : toValidUtf8(text);
  const std::string_view source = valid.empty() ? text : std::string_view(valid);
  if (const auto replaced = withLoneSurrogatesReplaced(source)) {
    return boundedJson::read(*replaced);
  }
  return boundedJson::read(source);
}

std::optional<json> parse(std::string_view text) {
  Parsed parsed = read(text);
  if (parsed.outcome != Parsed::Outcome::value) {
    return std::nullopt;
  }
  return std::move(parsed.value);
}

bool isInteger(const json& value) {
  if (value.is_number_integer()) {
    return true;
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // A float with no fraction counts, e.g. 3.0 is an integer, 3.5 and infinity are not.
    return std::isfinite(number) && std::trunc(number) == number;
  }
  return false;
}

std::optional<std::string> serverMessage(const json& value) {
  // An error report wrapped in an array is read from its first element only.
  const json& report = value.is_array() && !value.empty() ? value.front() : value;
  const json* error = report.is_object() ? optionalMember(report, "error") : nullptr;
  const json* message =
      error != nullptr && error->is_object() ? optionalMember(*error, "message") : nullptr;
  if (message == nullptr || !message->is_string()) {
    return std::nullopt;
  }
  return excerpt(message->get_ref<const std::string&>(), kMaxMessageBytes);
}

std::optional<std::string> serverErrorMessage(const json& value) {
  if (auto message = serverMessage(value)) {
    return message;
  }
  // Without a string `message`, a plain string `error` is used, or an object `error` is dumped
  // compactly with invalid UTF-8 replaced.
  const json& report = value.is_array() && !value.empty() ? value.front() : value;
  const json* error = report.is_object() ? optionalMember(report, "error") : nullptr;
  if (error == nullptr) {
    return std::nullopt;
  }
  if (error->is_string()) {
    return excerpt(error->get_ref<const std::string&>(), kMaxMessageBytes);
  }
  if (error->is_object()) {
    // Bounded by the depth limit of `read`; only a short excerpt is shown.
    return excerpt(error->dump(-1, ' ', false, json::error_handler_t::replace), kMaxExcerptBytes);
  }
  return std::nullopt;
}

std::string tooDeepMessage() {
  return "The response holds JSON nested more than " + std::to_string(kMaxDepth) + " levels deep.";
}

}  // namespace penwhisk::payload
