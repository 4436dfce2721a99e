// The UTF-8 checks and lossy decoders (the streams' and the tokenizer's agree with each other)
// and the streaming detokenizer: its pieces are whole UTF-8, and joined they are the lossy
// decoding of all the tokens' bytes.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "llm/Utf8.h"
#include "runtime/tokenizer/StreamingDecoder.h"
#include "runtime/tokenizer/Tokenizer.h"
#include "runtime/tokenizer/Utf8.h"

namespace utf8 = penwhisk::runtime::utf8;
using penwhisk::runtime::Tokenizer;

namespace {

const Tokenizer& llama() {
  static const Tokenizer tokenizer =
      Tokenizer::fromDirectory(std::filesystem::path(PENWHISK_TOKENIZER_DATA) / "llama3");
  return tokenizer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  llama();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const bool valid = penwhisk::isValidUtf8(bytes);
  FUZZ_CHECK(utf8::isValid(bytes) == valid);
  const std::string lossy = penwhisk::toValidUtf8(bytes);
  FUZZ_CHECK(utf8::toValidLossy(bytes) == lossy);
  FUZZ_CHECK(utf8::isValid(lossy));
  FUZZ_CHECK(!valid || lossy == bytes);
  const std::size_t tail = utf8::incompleteTailLength(bytes);
  FUZZ_CHECK(tail <= 3 && tail <= bytes.size());
  FUZZ_CHECK(!valid || tail == 0);

  // Two bytes make one token id: single bytes, word pieces and special tokens mixed.
  const Tokenizer& tokenizer = llama();
  penwhisk::runtime::StreamingDecoder decoder(tokenizer);
  std::string joined;
  std::string tokenBytes;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const int id = (data[i] << 8 | data[i + 1]) % tokenizer.vocabSize();
    tokenBytes += tokenizer.tokenBytes(id);
    const std::string piece = decoder.push(id);
    FUZZ_CHECK(utf8::isValid(piece));
    joined += piece;
  }
  const std::string rest = decoder.flush();
  FUZZ_CHECK(utf8::isValid(rest));
  FUZZ_CHECK(joined + rest == utf8::toValidLossy(tokenBytes));
  return 0;
}
