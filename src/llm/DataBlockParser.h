#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "llm/JsonPayload.h"
#include "llm/SseFraming.h"

namespace penwhisk {

/// How one data line's payload decodes into a back end's response type.
enum class Decoded { text, noText, failed };

/// The block parser shared by the server-sent-events back ends. For each data line in order:
/// "[DONE]" ends the stream; a payload that decodes with a text gives that text; one that does
/// not decode but is the server's error report ends the stream with its message; a payload
/// nested too deep to read ends the stream with an error; anything else is skipped. A block
/// without any of these gives the empty text. `decode(json, text)` is the back end's decoding.
template <typename Decode>
BlockResult parseDataBlock(std::string_view block, Decode&& decode) {
  std::optional<BlockResult> result;
  forEachDataPayload(block, [&](std::string_view data) {
    if (data == "[DONE]") {
      result = BlockResult::end();
      return false;
    }
    const payload::Parsed parsed = payload::read(data);
    if (parsed.outcome == payload::Parsed::Outcome::tooDeep) {
      result = BlockResult::error(payload::tooDeepMessage());
      return false;
    }
    if (parsed.outcome == payload::Parsed::Outcome::invalid) {
      return true;
    }
    std::string text;
    switch (decode(parsed.value, text)) {
      case Decoded::text:
        result = BlockResult::text(std::move(text));
        return false;
      case Decoded::noText:
        return true;
      case Decoded::failed:
        // An error report inside a successful response ends the stream with its message.
        if (auto message = payload::serverErrorMessage(parsed.value)) {
          result = BlockResult::error(std::move(*message));
          return false;
        }
        return true;
    }
    return true;
  });
  return result.value_or(BlockResult::text(""));
}

}  // namespace penwhisk
