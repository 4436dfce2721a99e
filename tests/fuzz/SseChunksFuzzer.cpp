// One event block of the Anthropic and OpenAI-compatible streams: parsing never fails in any
// other way than by giving no text, a text or an error, whatever the nesting of a payload; a
// text or an error is valid UTF-8, and an error's text stays short.
#include <string>

#include "FuzzSupport.h"
#include "llm/ClaudeProvider.h"
#include "llm/JsonPayload.h"
#include "llm/OpenAIProvider.h"
#include "llm/Utf8.h"

namespace {

void checkResult(const penwhisk::BlockResult& result) {
  FUZZ_CHECK(penwhisk::isValidUtf8(result.value));
  FUZZ_CHECK(result.kind != penwhisk::BlockResult::Kind::end || result.value.empty());
  FUZZ_CHECK(result.kind != penwhisk::BlockResult::Kind::error ||
             result.value.size() <= penwhisk::payload::kMaxMessageBytes + 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  checkResult(penwhisk::ClaudeProvider::parseStreamChunk(block));
  checkResult(penwhisk::OpenAIProvider::parseStreamChunk(block));
  return 0;
}
