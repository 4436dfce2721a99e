/*
 * Typed readers over the virtual object lookup. Each one fetches the stored variant and returns it
 * only when it holds exactly the requested alternative; otherwise it returns nothing.
 */
#include "platform/UserDefaults.h"

namespace penwhisk {

namespace {

// No conversion between alternatives is tried. For example, an int64 stored under a key that is
// read as bool or as string gives nothing, the same as an absent key.
template <typename T>
std::optional<T> typed(const std::optional<UserDefaultsValue>& value) {
  if (value && std::holds_alternative<T>(*value)) {
    return std::get<T>(*value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  return typed<std::string>(object(key));
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
  return typed<bool>(object(key));
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
  return typed<std::int64_t>(object(key));
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
  return typed<std::vector<std::string>>(object(key));
}

std::optional<UserDefaultsData> UserDefaults::data(const std::string& key) const {
  return typed<UserDefaultsData>(object(key));
}

}  // namespace penwhisk
