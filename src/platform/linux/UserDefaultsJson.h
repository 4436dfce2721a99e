#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

#include "platform/UserDefaults.h"

namespace penwhisk::userdefaultsjson {

/// The JSON form of one stored value. Data becomes {"$data": text} when its bytes are UTF-8 (so
/// stored action lists stay readable in the file) and {"$base64": ...} otherwise.
nlohmann::json toJson(const UserDefaultsValue& value);

/// The value a JSON element stands for, or nothing when it has none of the stored forms (a
/// float, null, a mixed array, an unknown object, an integer beyond 64 signed bits).
std::optional<UserDefaultsValue> fromJson(const nlohmann::json& element);

bool isValidUtf8(std::string_view bytes);

}  // namespace penwhisk::userdefaultsjson
