#include "llm/JsonPayload.h"

#include <cmath>

#include "llm/Utf8.h"

namespace penwhisk::payload {

std::optional<nlohmann::json> parse(std::string_view text) {
  nlohmann::json value;
  if (isValidUtf8(text)) {
    value = nlohmann::json::parse(text, nullptr, false);
  } else {
    value = nlohmann::json::parse(toValidUtf8(text), nullptr, false);
  }
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

bool isInteger(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    return true;
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    return std::isfinite(number) && std::trunc(number) == number;
  }
  return false;
}

std::optional<std::string> serverErrorMessage(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const nlohmann::json* error = optionalMember(value, "error");
  if (error == nullptr) {
    return std::nullopt;
  }
  if (error->is_string()) {
    return error->get<std::string>();
  }
  if (error->is_object()) {
    const nlohmann::json* message = optionalMember(*error, "message");
    if (message != nullptr && message->is_string()) {
      return message->get<std::string>();
    }
    return error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return std::nullopt;
}

}  // namespace penwhisk::payload
