// Server-sent-event framing: the blocks and the remainder do not depend on how the body is cut
// into pieces, and data payloads never hold a line break.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "llm/SseFraming.h"

namespace {

struct Framed {
  std::vector<std::string> blocks;
  std::string remainder;
};

Framed frame(const std::vector<std::string_view>& pieces) {
  penwhisk::SseBlockFramer framer;
  Framed out;
  for (const std::string_view piece : pieces) {
    framer.feed(piece, [&](std::string_view block) {
      out.blocks.emplace_back(block);
      return true;
    });
  }
  out.remainder = framer.remainder();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto seed = input.ConsumeIntegral<std::uint32_t>();
  const std::string body = input.ConsumeRemainingBytesAsString();

  const Framed whole = frame({body});
  const Framed pieces = frame(penwhisk::fuzz::randomPieces(body, seed));
  FUZZ_CHECK(pieces.blocks == whole.blocks);
  FUZZ_CHECK(pieces.remainder == whole.remainder);

  std::size_t framedBytes = whole.remainder.size();
  for (const std::string& block : whole.blocks) {
    framedBytes += block.size();
    penwhisk::forEachDataPayload(block, [](std::string_view payload) {
      FUZZ_CHECK(payload.find_first_of("\r\n") == std::string_view::npos);
      return true;
    });
  }
  // Every byte belongs to one block or to the remainder, except the LF of a CR LF that ends a
  // block right after the blank line's CR.
  FUZZ_CHECK(framedBytes <= body.size());
  return 0;
}
