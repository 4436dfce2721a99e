#include "llm/JsonPayload.h"

#include <cmath>

#include "llm/Utf8.h"

namespace penwhisk::payload {

using nlohmann::json;

Parsed read(std::string_view text) {
  if (isValidUtf8(text)) {
    return boundedJson::read(text);
  }
  return boundedJson::read(toValidUtf8(text));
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
    return std::isfinite(number) && std::trunc(number) == number;
  }
  return false;
}

std::optional<std::string> serverMessage(const json& value) {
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
