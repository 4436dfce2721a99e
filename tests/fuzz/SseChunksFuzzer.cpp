// One event block of the Anthropic and OpenAI-compatible streams: parsing never fails in any
// other way than by giving no text, a text or an error is valid UTF-8, and wherever the small
// JSON reader answers for a data line it agrees with nlohmann.
#include <string>

#include "FuzzSupport.h"
#include "JsonLiteToJson.h"
#include "llm/ClaudeProvider.h"
#include "llm/OpenAIProvider.h"
#include "llm/Utf8.h"

namespace {

void checkReadersAgree(std::string_view payload) {
  penwhisk::JsonLite reader;
  if (!penwhisk::isValidUtf8(payload) || !reader.parse(payload))
    return;
  const auto full = nlohmann::json::parse(payload, nullptr, false);
  FUZZ_CHECK(!full.is_discarded());
  FUZZ_CHECK(penwhisk::test::toJson(reader, penwhisk::JsonLite::kRoot) == full);
}

void checkResult(const penwhisk::BlockResult& result) {
  FUZZ_CHECK(penwhisk::isValidUtf8(result.value));
  FUZZ_CHECK(result.kind != penwhisk::BlockResult::Kind::end || result.value.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  checkResult(penwhisk::ClaudeProvider::parseStreamChunk(block));
  checkResult(penwhisk::OpenAIProvider::parseStreamChunk(block));
  penwhisk::forEachDataPayload(block, [](std::string_view payload) {
    checkReadersAgree(payload);
    return true;
  });
  return 0;
}
