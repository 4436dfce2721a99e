/*
 * Checks the two real tokenizer families against golden data: every golden text must encode to the
 * recorded ids and decode back to the same bytes. Other tests cover begin tokens from the
 * post-processor, NFC normalization, very long inputs, ill-formed UTF-8, unknown ids on decode,
 * longest-first matching of added tokens, how the split regex treats whitespace, and encoding from
 * several threads at once. Tokenizers come from the cached loader, so every test in a process
 * shares one instance per family.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TestData.h"
#include "runtime/tokenizer/SplitRegex.h"
#include "runtime/tokenizer/Tokenizer.h"

namespace penwhisk::runtime {
namespace {

using testing::golden;
using testing::tokenizerFor;

class TokenizerGolden : public ::testing::TestWithParam<std::string> {};

// Every golden text encodes to the oracle's ids and decodes back to the same text.
TEST_P(TokenizerGolden, EncodesAndDecodesEveryCase) {
  const Tokenizer& tokenizer = tokenizerFor(GetParam());
  // Each golden case holds its "text" and one id list per family, keyed by the family name.
  const auto cases = golden("golden.json")["cases"];
  // Keeps a nearly empty golden file from passing with nothing tested.
  ASSERT_GT(cases.size(), 30u);
  for (const auto& c : cases) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    const auto expected = c[GetParam()].get<std::vector<int>>();
    const auto ids = tokenizer.encode(text, false);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(tokenizer.decode(ids), text);
  }
}

// The two names are both the data folders and the keys into each golden case.
INSTANTIATE_TEST_SUITE_P(Families, TokenizerGolden, ::testing::Values("llama3", "qwen2"));

TEST(Tokenizer, AddsSpecialTokensAsThePostProcessorSays) {
  const Tokenizer& llama = tokenizerFor("llama3");
  // Llama's post-processor puts begin token 128000 before "Hello" (9906). Qwen's adds nothing, so
  // its encode(…, true) equals the plain ids.
  EXPECT_EQ(llama.encode("Hello", true), (std::vector<int>{128000, 9906}));
  EXPECT_EQ(llama.bosTokenId(), 128000);
  EXPECT_EQ(llama.eosTokenId(), 128009);

  const Tokenizer& qwen = tokenizerFor("qwen2");
  EXPECT_EQ(qwen.encode("Hello", true), (std::vector<int>{9707}));  // Qwen has no begin token
  EXPECT_EQ(qwen.bosTokenId(), std::nullopt);
  EXPECT_EQ(qwen.eosTokenId(), 151645);
}

TEST(Tokenizer, NormalizesToNfcOnlyWhereTheTokenizerSaysSo) {
  const std::string decomposed = "cafe\xCC\x81";  // e + combining acute
  const std::string composed = "caf\xC3\xA9";
  const Tokenizer& qwen = tokenizerFor("qwen2");
  // Qwen normalizes to NFC, so "e" plus a combining accent encodes like the precomposed "é". Llama
  // does not normalize, so the ids differ, yet decoding still returns the decomposed bytes.
  EXPECT_EQ(qwen.encode(decomposed, false), qwen.encode(composed, false));
  const Tokenizer& llama = tokenizerFor("llama3");
  EXPECT_NE(llama.encode(decomposed, false), llama.encode(composed, false));
  EXPECT_EQ(llama.decode(llama.encode(decomposed, false)), decomposed);
}

TEST(Tokenizer, HandlesEdgeInputsWithoutLosingText) {
  const Tokenizer& llama = tokenizerFor("llama3");
  EXPECT_TRUE(llama.encode("", false).empty());
  EXPECT_EQ(llama.decode({}), "");

  // Long runs of one character class stress the split pattern's backtracking.
  for (const std::string& text :
       {std::string(200000, ' '), std::string(100000, 'a'), std::string(50000, '\n') + "x",
        std::string("a\0b", 3), std::string(30000, '7')}) {
    // The stream shows only the size on failure, not texts of up to 200000 characters. "a\0b" is
    // built with an explicit length so the NUL byte stays in.
    EXPECT_EQ(llama.decode(llama.encode(text, false)), text) << text.size();
  }
}

TEST(Tokenizer, ReadsIllFormedUtf8AsReplacementCharacters) {
  const Tokenizer& qwen = tokenizerFor("qwen2");
  const std::string broken = "ok\xFF\xC3 end\xE2\x82";
  // \xFF is never valid, \xC3 followed by a space is cut short, and the trailing \xE2\x82 is
  // incomplete. Each becomes one U+FFFD.
  EXPECT_EQ(qwen.decode(qwen.encode(broken, false)), "ok\xEF\xBF\xBD\xEF\xBF\xBD end\xEF\xBF\xBD");
}

TEST(Tokenizer, DecodeSkipsUnknownIdsAndMarksSplitCharacters) {
  const Tokenizer& llama = tokenizerFor("llama3");
  const auto ids = llama.encode("\xF0\x9F\x98\x80", false);  // one emoji, several tokens
  ASSERT_GT(ids.size(), 1u);
  // The ids -5 and 999999999 are dropped, so the result matches decoding only the two real ids.
  EXPECT_EQ(llama.decode({-5, ids[0], 999999999, ids[1]}), llama.decode({ids[0], ids[1]}));
  EXPECT_EQ(llama.decode({ids[0]}), "\xEF\xBF\xBD");  // a lone half character
  EXPECT_EQ(llama.decode({128009}), "<|eot_id|>");
}

TEST(Tokenizer, AddedTokensMatchLongestFirst) {
  const Tokenizer& llama = tokenizerFor("llama3");
  // The last part lacks ">", so it must not become <|eot_id|> (128009).
  const auto ids = llama.encode("<|start_header_id|><|end_header_id|><|eot_id|x", false);
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids[0], 128006);
  EXPECT_EQ(ids[1], 128007);
  EXPECT_NE(ids[2], 128009);  // "<|eot_id|" without ">" is ordinary text
  EXPECT_EQ(llama.tokenToId("<|eot_id|>"), 128009);
  EXPECT_EQ(llama.tokenToId("Hello"), 9906);
}

// The reference tokenizers match their split pattern with Oniguruma, whose \s is Unicode
// White_Space; PCRE2's own \s also takes U+180E MONGOLIAN VOWEL SEPARATOR. Expected pieces
// are Oniguruma's.
TEST(SplitRegex, SplitsWhitespaceAsTheReferenceEngineDoes) {
  const SplitRegex llama(
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)");
  const std::string mvs = "\xE1\xA0\x8E";
  const std::string nel = "\xC2\x85";
  // The U+180E cases show it treated as a symbol that joins a punctuation run, not as whitespace.
  // NEL stays whitespace, so one NEL stands alone and the next one prefixes "y".
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {mvs + mvs + "a", {mvs + mvs, "a"}},
      {"a " + mvs + " b", {"a", " " + mvs, " b"}},
      {"x" + nel + nel + "y", {"x", nel, nel + "y"}},
      {"I'LL see  you\n\n  12345!",
       {"I", "'LL", " see", " ", " you", "\n\n", " ", " ", "123", "45", "!"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::vector<std::string_view> pieces;
    // split fills views that point into text, so the pieces are valid only while text lives.
    llama.split(text, pieces);
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), expected);
  }
}

// The provider and a settings preview may encode at once; the word cache and the compiled
// pattern are shared.
TEST(Tokenizer, EncodesTheSameFromSeveralThreads) {
  const Tokenizer& qwen = tokenizerFor("qwen2");
  const auto cases = golden("golden.json")["cases"];
  std::vector<std::thread> threads;
  // Each thread counts in its own slot, so no two threads write the same int.
  std::vector<int> mismatches(4, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& c : cases) {
          // Appending round % 3 gives three variants of each text, so later rounds encode texts
          // already seen by this or another thread.
          const std::string text = c["text"].get<std::string>() + std::to_string(round % 3);
          const auto ids = qwen.encode(text, false);
          mismatches[t] += qwen.decode(ids) != text;
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace penwhisk::runtime
