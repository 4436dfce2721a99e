/*
 * Rebuilds a full-library value from the small reader's flat token list, recursing from a token
 * index, so that tests can compare the two readers with ==. Objects and arrays are walked by their
 * child count, and each child's next index skips over its nested tokens.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "llm/JsonLite.h"

namespace penwhisk::test {

/// The value the small reader parsed at `index`, as the full library's value, for comparing the
/// two readers.
inline nlohmann::json toJson(const JsonLite& reader, std::uint32_t index) {
  const auto& token = reader.token(index);
  switch (token.kind) {
    case JsonLite::Kind::object: {
      auto object = nlohmann::json::object();
      std::uint32_t at = index + 1;
      for (std::uint32_t i = 0; i < token.count; ++i) {
        // The key token sits at `at` and its value right after it. The key is taken raw, without
        // unescaping, which matches a reader that refuses keys with escapes.
        object[std::string(reader.raw(at))] = toJson(reader, at + 1);
        // A value's next index points past its whole subtree to the following key.
        at = reader.token(at + 1).next;
      }
      return object;
    }
    case JsonLite::Kind::array: {
      auto array = nlohmann::json::array();
      std::uint32_t at = reader.firstChild(index);
      for (std::uint32_t i = 0; i < token.count; ++i) {
        array.push_back(toJson(reader, at));
        at = reader.token(at).next;
      }
      return array;
    }
    case JsonLite::Kind::string:
      return reader.string(index);
    case JsonLite::Kind::integer:
      // Integers go through stoll, so 123456789012345678 stays exact instead of losing digits as a
      // double.
      return std::stoll(std::string(reader.raw(index)));
    case JsonLite::Kind::number:
      return std::stod(std::string(reader.raw(index)));
    case JsonLite::Kind::boolean:
      return reader.raw(index) == "true";
    case JsonLite::Kind::null:
      return nullptr;
  }
  // Reached only for a kind value outside the enum.
  return nullptr;
}

}  // namespace penwhisk::test
