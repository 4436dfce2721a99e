// The Gemini answer, a JSON array streamed object by object: the scanner cuts the same objects
// however the body is split, and every object decodes without failing whatever its nesting,
// giving valid UTF-8 and a short error text.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "llm/GeminiProvider.h"
#include "llm/JsonArrayScanner.h"
#include "llm/JsonPayload.h"
#include "llm/Utf8.h"

namespace {

struct Scanned {
  std::vector<std::string> objects;
  bool insideObject = false;
  std::size_t bufferedBytes = 0;
};

Scanned scan(const std::vector<std::string_view>& pieces) {
  penwhisk::JsonArrayScanner scanner;
  Scanned out;
  for (const std::string_view piece : pieces) {
    scanner.feed(piece, [&](std::string_view object) {
      out.objects.emplace_back(object);
      return true;
    });
  }
  out.insideObject = scanner.isInsideObject();
  out.bufferedBytes = scanner.bufferedBytes();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto seed = input.ConsumeIntegral<std::uint32_t>();
  const std::string body = input.ConsumeRemainingBytesAsString();

  const Scanned whole = scan({body});
  const Scanned pieces = scan(penwhisk::fuzz::randomPieces(body, seed));
  FUZZ_CHECK(pieces.objects == whole.objects);
  FUZZ_CHECK(pieces.insideObject == whole.insideObject);

  for (const std::string& object : whole.objects) {
    FUZZ_CHECK(object.front() == '{' && object.back() == '}');
    const auto result = penwhisk::GeminiProvider::parseObject(object);
    FUZZ_CHECK(!result.piece || penwhisk::isValidUtf8(*result.piece));
    FUZZ_CHECK(!result.error || penwhisk::isValidUtf8(*result.error));
    FUZZ_CHECK(!result.error || result.error->size() <= penwhisk::payload::kMaxMessageBytes + 16);
  }
  return 0;
}
