#include "base/BoundedJson.h"

#include <istream>

namespace penwhisk::boundedJson {
namespace {

using nlohmann::json;

// Thrown by the depth check to stop reading at the first container too deep.
struct TooDeep {};

template <typename Input>
Reading readFrom(Input&& input, const json::parser_callback_t& filter) {
  // The parser itself loops rather than recursing; the callback stops it at the first container
  // past the limit, so nothing deeper is ever built (and later walked).
  const json::parser_callback_t limitDepth = [&filter](int depth, json::parse_event_t event,
                                                       json& parsed) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= kMaxDepth) {
      throw TooDeep{};
    }
    return !filter || filter(depth, event, parsed);
  };
  Reading reading;
  try {
    reading.value = json::parse(std::forward<Input>(input), limitDepth);
  } catch (const TooDeep&) {
    reading.outcome = Reading::Outcome::tooDeep;
    reading.error = "nested more than " + std::to_string(kMaxDepth) + " levels deep";
    return reading;
  } catch (const json::exception& e) {
    reading.value = nullptr;
    reading.error = excerpt(e.what(), kMaxErrorBytes);
    return reading;
  }
  if (reading.value.is_discarded()) {
    reading.value = nullptr;
    reading.error = "no value left to read";
    return reading;
  }
  reading.outcome = Reading::Outcome::value;
  return reading;
}

}  // namespace

Reading read(std::string_view text, const json::parser_callback_t& filter) {
  return readFrom(text, filter);
}

Reading read(std::istream& in, const json::parser_callback_t& filter) {
  return readFrom(in, filter);
}

std::string excerpt(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) {
    return std::string(text);
  }
  std::size_t cut = maxBytes;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace penwhisk::boundedJson
