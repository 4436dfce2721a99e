#pragma once

#include <map>

#include "platform/UserDefaults.h"

namespace penwhisk {

/// User defaults in memory; `values` is open for tests to seed and inspect.
class FakeUserDefaults final : public UserDefaults {
 public:
  std::optional<UserDefaultsValue> object(const std::string& key) const override {
    const auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional(it->second);
  }
  void set(const std::string& key, const UserDefaultsValue& value) override { values[key] = value; }
  void remove(const std::string& key) override { values.erase(key); }
  std::optional<std::string> setAsideCopy() const override { return keptCopy; }
  std::optional<std::string> unsavedReason() const override { return notSaved; }

  std::map<std::string, UserDefaultsValue> values;
  std::optional<std::string> keptCopy;
  std::optional<std::string> notSaved;
};

}  // namespace penwhisk
