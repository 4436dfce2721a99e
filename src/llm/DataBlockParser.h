#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "llm/JsonLite.h"
#include "llm/JsonPayload.h"
#include "llm/SseFraming.h"
#include "llm/Utf8.h"

namespace penwhisk {

/// How one data line's payload decodes into a back end's response type.
enum class Decoded { text, noText, failed };

/// The block parser shared by the server-sent-events back ends. For each data line in order:
/// "[DONE]" ends the stream; a payload that decodes with a text gives that text; one that does
/// not decode but is the server's error report ends the stream with its message; anything else
/// is skipped. A block without any of these gives the empty text.
///
/// `fast(reader, text)` decodes an already parsed payload with the small reader and returns
/// nothing when unsure; `full(json, text)` is the authoritative decoding with the full library.
/// Both must agree wherever `fast` answers.
template <typename Fast, typename Full>
BlockResult parseDataBlock(std::string_view block, Fast&& fast, Full&& full) {
  std::optional<BlockResult> result;
  forEachDataPayload(block, [&](std::string_view data) {
    if (data == "[DONE]") {
      result = BlockResult::end();
      return false;
    }
    std::string text;
    thread_local JsonLite reader;
    if (isValidUtf8(data) && reader.parse(data)) {
      if (const std::optional<Decoded> decoded = fast(reader, text)) {
        if (*decoded == Decoded::text) {
          result = BlockResult::text(std::move(text));
          return false;
        }
        return true;
      }
    }
    const auto value = payload::parse(data);
    if (!value) {
      return true;
    }
    switch (full(*value, text)) {
      case Decoded::text:
        result = BlockResult::text(std::move(text));
        return false;
      case Decoded::noText:
        return true;
      case Decoded::failed:
        // An error report inside a successful response ends the stream with its message.
        if (auto message = payload::serverErrorMessage(*value)) {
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
