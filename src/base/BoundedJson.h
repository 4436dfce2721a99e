#pragma once

#include <cstddef>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

/// The one way to read JSON that comes from outside (files people or other programs write,
/// answers of servers): within a depth limit, with an error text of bounded length.
namespace penwhisk::boundedJson {

/// The deepest nesting of arrays and objects read. Real documents stay below ten; the limit keeps
/// every later walk of a value (copying, comparing, writing) far from the stack's end.
constexpr int kMaxDepth = 256;

/// The longest error text of a reading, in bytes (before the "…" of a cut).
constexpr std::size_t kMaxErrorBytes = 200;

/// One document read.
struct Reading {
  enum class Outcome { value, invalid, tooDeep };
  Outcome outcome = Outcome::invalid;
  nlohmann::json value;  // set for `Outcome::value`
  std::string error;     // set for the others: what is wrong with the text

  explicit operator bool() const { return outcome == Outcome::value; }
};

/// Reads `text` as a JSON document nested at most `kMaxDepth` deep, in time linear in its length.
/// `filter`, when given, sees the parse events with the depths of nlohmann's parser callback and
/// drops what it returns false for: a key drops its value (which it still sees), a container's
/// start drops the container unseen, an end or a value drops that value. An exception of its own
/// (other than a JSON one) leaves the reading. A document it drops whole reads as invalid.
Reading read(std::string_view text, const nlohmann::json::parser_callback_t& filter = nullptr);
Reading read(std::istream& in, const nlohmann::json::parser_callback_t& filter = nullptr);

/// `text` cut to at most `maxBytes` on a character boundary, with "…" when cut.
std::string excerpt(std::string_view text, std::size_t maxBytes);

}  // namespace penwhisk::boundedJson
