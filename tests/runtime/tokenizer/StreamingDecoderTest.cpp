#include <gtest/gtest.h>

#include "TestData.h"
#include "runtime/tokenizer/StreamingDecoder.h"
#include "runtime/tokenizer/Tokenizer.h"
#include "runtime/tokenizer/Utf8.h"

namespace penwhisk::runtime {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

// Texts whose characters span several byte-level tokens: emoji (with skin tone and joiners),
// CJK, Korean, accents.
const char* const kSplitTexts[] = {
    "emoji: \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD "
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
    "\xF0\x9F\x91\xA7 \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA done",
    // Common CJK is one token per character; rare characters are spelled in bytes.
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE9\xBE\x98\xE9\xBD\x89\xE9\xAC\xB1 "
    "\xF0\xA0\x80\x80\xF0\xAA\x9A\xA5",
    "\xEB\x98\xA0\xEB\xB0\xA9\xEA\xB0\x81\xED\x95\x98 \xED\x96\x8F",
    "na\xC3\xAFve \xC7\x9C\xE1\xB9\xA9\xC8\xB9 \xE1\xBA\x9E",
};

TEST(StreamingDecoder, EmitsOnlyWholeCharactersAndLosesNothing) {
  for (const std::string family : {"llama3", "qwen2"}) {
    const Tokenizer& tokenizer = testing::tokenizerFor(family);
    for (const std::string text : kSplitTexts) {
      SCOPED_TRACE(family + ": " + text);
      const auto ids = tokenizer.encode(text, false);
      StreamingDecoder decoder(tokenizer);
      std::string streamed;
      bool sawSplit = false;
      for (const int id : ids) {
        const std::string piece = decoder.push(id);
        EXPECT_TRUE(utf8::isValid(piece));
        EXPECT_EQ(piece.find(kReplacement), std::string::npos);
        sawSplit = sawSplit || !utf8::isValid(tokenizer.tokenBytes(id));
        streamed += piece;
      }
      streamed += decoder.flush();
      EXPECT_EQ(streamed, text);
      EXPECT_TRUE(sawSplit) << "no token split a character: the case tests nothing";
    }
  }
}

// What decoding each token alone does to the same text: the fault the decoder mends.
TEST(StreamingDecoder, DecodingTokensAloneWouldCorruptSplitCharacters) {
  const Tokenizer& tokenizer = testing::tokenizerFor("llama3");
  std::string oneByOne;
  for (const int id : tokenizer.encode(kSplitTexts[0], false))
    oneByOne += tokenizer.decode({id});
  EXPECT_NE(oneByOne.find(kReplacement), std::string::npos);
}

TEST(StreamingDecoder, ReplacesBytesThatCanNeverFormACharacter) {
  const Tokenizer& tokenizer = testing::tokenizerFor("llama3");
  const auto emoji = tokenizer.encode("\xF0\x9F\x98\x80", false);
  ASSERT_GE(emoji.size(), 2u);
  const int eot = 128009;

  StreamingDecoder decoder(tokenizer);
  EXPECT_EQ(decoder.push(emoji[0]), "");  // held back: the character is not finished
  // A special token arrives instead of the rest: the broken start is marked, not dropped
  // or glued to the next text.
  EXPECT_EQ(decoder.push(eot), kReplacement + "<|eot_id|>");
  EXPECT_EQ(decoder.push(emoji[0]), "");
  EXPECT_EQ(decoder.flush(), kReplacement);
  EXPECT_EQ(decoder.flush(), "");
  EXPECT_EQ(decoder.push(-1), "");  // unknown ids add nothing
}

TEST(TokenizerUtf8, IncompleteTailAndLossyConversion) {
  struct Case {
    std::string bytes;
    std::size_t tail;
    std::string lossy;
  };
  const Case cases[] = {
      {"abc", 0, "abc"},
      {"a\xC3", 1, "a" + kReplacement},
      {"a\xE2\x82", 2, "a" + kReplacement},
      {"a\xF0\x9F\x98", 3, "a" + kReplacement},
      {"a\xF0\x9F\x98\x80", 0, "a\xF0\x9F\x98\x80"},
      {"a\x80", 0, "a" + kReplacement},                     // stray continuation byte
      {"a\xE0\x80", 0, "a" + kReplacement + kReplacement},  // overlong start, never completes
      {"a\xED\xA0", 0, "a" + kReplacement + kReplacement},  // surrogate
      {"\xFF", 0, kReplacement},
      {"\xF4\x90", 0, kReplacement + kReplacement},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(utf8::incompleteTailLength(c.bytes), c.tail);
    EXPECT_EQ(utf8::toValidLossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace penwhisk::runtime
