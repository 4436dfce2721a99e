// The tokenizer: tokenizer.json and tokenizer_config.json from a model repository load or fail
// with a TokenizerError, and any text encodes. With the real tokenizers, decoding gives the text
// back: exactly for Llama 3 (ill-formed UTF-8 read as U+FFFD), up to NFC for Qwen2.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "runtime/tokenizer/Tokenizer.h"
#include "runtime/tokenizer/TokenizerError.h"
#include "runtime/tokenizer/Utf8.h"

using penwhisk::runtime::Tokenizer;
using penwhisk::runtime::TokenizerError;

namespace {

// Both tokenizers are function-local statics, so the first call loads both from the data directory
// and later calls reuse them. Any family other than "llama3" gets the Qwen2 one.
const Tokenizer& realTokenizer(const char* family) {
  static const Tokenizer llama =
      Tokenizer::fromDirectory(std::filesystem::path(PENWHISK_TOKENIZER_DATA) / "llama3");
  static const Tokenizer qwen =
      Tokenizer::fromDirectory(std::filesystem::path(PENWHISK_TOKENIZER_DATA) / "qwen2");
  return std::string_view(family) == "llama3" ? llama : qwen;
}

// Encodes without special tokens (the false argument) and decodes the ids straight back.
std::string roundTrip(const Tokenizer& tokenizer, std::string_view text) {
  return tokenizer.decode(tokenizer.encode(text, false));
}

}  // namespace

// Calling realTokenizer once before fuzzing loads both tokenizers, so their load time does not
// fall on the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  realTokenizer("llama3");
  return 0;
}

// The first byte chooses the check by its value modulo 3, and the remaining bytes are the input.
// An empty buffer has no selector byte, so it is skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const Tokenizer& llama = realTokenizer("llama3");
      FUZZ_CHECK(roundTrip(llama, input) == penwhisk::runtime::utf8::toValidLossy(input));
      // Encoding with special tokens adds exactly one "<|begin_of_text|>" in front; the rest
      // decodes as before.
      FUZZ_CHECK(llama.decode(llama.encode(input, true)) ==
                 "<|begin_of_text|>" + penwhisk::runtime::utf8::toValidLossy(input));
      return 0;
    }
    case 1: {
      const Tokenizer& qwen = realTokenizer("qwen2");
      const std::string once = roundTrip(qwen, input);
      FUZZ_CHECK(penwhisk::runtime::utf8::isValid(once));
      // The first round trip may change the text, but its result must already be a fixed point: a
      // second round trip leaves it as it is.
      FUZZ_CHECK(roundTrip(qwen, once) == once);
      return 0;
    }
    default: {
      // tokenizer.json, NUL, tokenizer_config.json, NUL, a text to encode.
      const std::size_t first = input.find('\0');
      const std::size_t second =
          first == std::string_view::npos ? first : input.find('\0', first + 1);
      if (second == std::string_view::npos)
        return 0;
      // Only a TokenizerError counts as an accepted failure of malformed JSON. Any other exception
      // escapes, and the fuzzer reports it.
      try {
        const Tokenizer tokenizer = Tokenizer::fromJson(
            input.substr(0, first), input.substr(first + 1, second - first - 1));
        const std::string_view text = input.substr(second + 1);
        // Both encodings, with and without special tokens, must give ids inside the vocabulary and
        // decode to valid UTF-8.
        for (const bool special : {false, true}) {
          const std::vector<int> ids = tokenizer.encode(text, special);
          for (const int id : ids)
            FUZZ_CHECK(id >= 0 && id < tokenizer.vocabSize());
          FUZZ_CHECK(penwhisk::runtime::utf8::isValid(tokenizer.decode(ids)));
        }
      } catch (const TokenizerError&) {
      }
      return 0;
    }
  }
}
