/*
 * Checks that loading a tokenizer from broken input throws a TokenizerError whose message names
 * the problem, rather than loading a wrong tokenizer. A small valid byte-level tokenizer JSON is
 * built fresh for each use, and each case edits its own copy before passing it to
 * Tokenizer::fromJson with a config string. Further tests cover truncated or non-object JSON,
 * files over the size limit in a folder, a chat template that only fails when applied, and the
 * shapes the eos_token config entry may take. The file-size test writes into a temporary folder
 * named per process and deletes it after every case.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "runtime/tokenizer/ByteLevel.h"
#include "runtime/tokenizer/Tokenizer.h"
#include "runtime/tokenizer/TokenizerError.h"

namespace penwhisk::runtime {
namespace {

using nlohmann::json;

// A small but complete byte-level tokenizer: the 256 byte symbols, "ab" and "abab" by merges,
// one special token.
json minimalTokenizer() {
  // Byte symbols take ids 0..255 in byte order, so an unmerged byte's id equals its byte value;
  // that is why the test below can list ' ' (32) and '!' (33) among the expected ids.
  json vocab = json::object();
  for (int b = 0; b < 256; ++b)
    vocab[ByteLevel::instance().charOf(static_cast<unsigned char>(b))] = b;
  // "ab" and "abab" take the next free ids, and the merges build them in that order (a+b, then
  // ab+ab); one merge is written as a space-separated string and one as a two-element array, so
  // both merge shapes get parsed.
  vocab["ab"] = 256;
  vocab["abab"] = 257;
  // The split regex matches letter runs with at most one leading space, or runs of whitespace;
  // anything else lies between matches. The added special token takes id 258, right after the
  // vocab.
  return {
      {"model",
       {{"type", "BPE"}, {"vocab", vocab}, {"merges", {"a b", json::array({"ab", "ab"})}}}},
      {"normalizer", nullptr},
      {"pre_tokenizer",
       {{"type", "Sequence"},
        {"pretokenizers",
         {{{"type", "Split"},
           {"pattern", {{"Regex", R"( ?\p{L}+|\s+)"}}},
           {"behavior", "Isolated"},
           {"invert", false}},
          {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}}}}}},
      {"decoder", {{"type", "ByteLevel"}}},
      {"added_tokens", {{{"id", 258}, {"content", "<|end|>"}, {"special", true}}}},
  };
}

TEST(TokenizerMalformedInput, MinimalTokenizerWorks) {
  const Tokenizer tokenizer =
      Tokenizer::fromJson(minimalTokenizer().dump(), R"({"eos_token": "<|end|>"})");
  // "abab" merges twice; " ab" keeps its space byte apart (no merge for it); "<|end|>" is one
  // id; "!" falls between the pattern's matches and stays a piece of its own.
  const auto ids = tokenizer.encode("abab ab<|end|>!", false);
  // Char literals work as expected ids here only because unmerged byte ids equal their byte
  // values.
  EXPECT_EQ(ids, (std::vector<int>{257, ' ', 256, 258, '!'}));
  EXPECT_EQ(tokenizer.decode(ids), "abab ab<|end|>!");
  // The eos id comes from the config's "eos_token" string, looked up among the tokenizer's tokens.
  EXPECT_EQ(tokenizer.eosTokenId(), 258);
}

// One broken variant: a label for the trace, an edit applied to a fresh minimal tokenizer, and a
// fragment that the error message must contain.
struct MalformedCase {
  const char* name;
  std::function<void(json&)> mutate;
  const char* messagePart;
};

TEST(TokenizerMalformedInput, BrokenTokenizerJsonIsAClearError) {
  // Each case breaks one thing. "repeated id" gives "ab" the id 7, which byte 7's symbol already
  // holds. "huge id" (10^12) does not fit an int. Messages are matched by substring, so longer
  // wording still passes.
  const MalformedCase cases[] = {
      {"model not an object", [](json& j) { j["model"] = 5; }, "\"model\" is missing"},
      {"other model type", [](json& j) { j["model"]["type"] = "WordPiece"; }, "not supported"},
      {"no vocab", [](json& j) { j["model"].erase("vocab"); }, "model.vocab"},
      {"vocab id is text", [](json& j) { j["model"]["vocab"]["ab"] = "x"; }, "not an integer"},
      {"vocab id fraction", [](json& j) { j["model"]["vocab"]["ab"] = 1.5; }, "not an integer"},
      {"negative id", [](json& j) { j["model"]["vocab"]["ab"] = -3; }, "out of range"},
      {"huge id", [](json& j) { j["model"]["vocab"]["ab"] = 1000000000000LL; }, "out of range"},
      {"repeated id", [](json& j) { j["model"]["vocab"]["ab"] = 7; }, "repeated"},
      {"no merges", [](json& j) { j["model"].erase("merges"); }, "model.merges"},
      {"merge of one token", [](json& j) { j["model"]["merges"].push_back("ab"); },
       "not two tokens"},
      {"merge of three", [](json& j) { j["model"]["merges"].push_back("a b c"); },
       "not two tokens"},
      {"short merge list", [](json& j) { j["model"]["merges"].push_back({"a"}); }, "neither"},
      {"merge of numbers",
       [](json& j) {
         // A list of two, but of numbers, so it is neither a two-token string nor a pair of
         // strings.
         j["model"]["merges"].push_back({1, 2});
       },
       "neither"},
      {"merge of unknown", [](json& j) { j["model"]["merges"].push_back("ab b"); }, "missing from"},
      {"bad regex",
       [](json& j) { j["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(a"; },
       "does not compile"},
      {"split without pattern",
       [](json& j) { j["pre_tokenizer"]["pretokenizers"][0].erase("pattern"); },
       "without a pattern"},
      {"other split behaviour",
       [](json& j) { j["pre_tokenizer"]["pretokenizers"][0]["behavior"] = "Removed"; }, "Isolated"},
      {"other pre-tokenizer",
       [](json& j) {
         j["pre_tokenizer"] = {{"type", "Whitespace"}};
       },
       "not supported"},
      {"other normalizer",
       [](json& j) {
         j["normalizer"] = {{"type", "Lowercase"}};
       },
       "not supported"},
      {"other decoder",
       [](json& j) {
         j["decoder"] = {{"type", "WordPiece"}};
       },
       "not supported"},
      {"added token without id", [](json& j) { j["added_tokens"][0].erase("id"); }, "lacks"},
      {"added tokens not a list", [](json& j) { j["added_tokens"] = "x"; }, "not a list"},
      {"flag of the wrong type", [](json& j) { j["model"]["ignore_merges"] = "yes"; }, "boolean"},
      {"template names unknown token",
       [](json& j) {
         // The template names "<s>", but the special_tokens map is empty.
         j["post_processor"] = {{"type", "TemplateProcessing"},
                                {"single", {{{"SpecialToken", {{"id", "<s>"}}}}}},
                                {"special_tokens", json::object()}};
       },
       "unknown special token"},
      {"template adds an unknown id",
       [](json& j) {
         // 4000000 is far past the highest id, 258.
         j["post_processor"] = {{"type", "TemplateProcessing"},
                                {"single", {{{"SpecialToken", {{"id", "<s>"}}}}}},
                                {"special_tokens", {{"<s>", {{"ids", {4000000}}}}}}};
       },
       "not a token"},
      {"template item of wrong type",
       [](json& j) {
         // The special token's id is a number where a string is expected.
         j["post_processor"] = {{"type", "TemplateProcessing"},
                                {"single", {{{"SpecialToken", {{"id", 5}}}}}},
                                {"special_tokens", {{"5", {{"ids", {1}}}}}}};
       },
       "unexpected structure"},
  };
  // Every case starts from a new copy, so one case's edit never leaks into the next.
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    json j = minimalTokenizer();
    c.mutate(j);
    try {
      (void)Tokenizer::fromJson(j.dump(), "{}");
      // Reached only if fromJson returned. An exception of any other type escapes the try block,
      // and gtest then fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const TokenizerError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
  }
}

TEST(TokenizerMalformedInput, TruncatedOrNonJsonFilesAreClearErrors) {
  const std::string whole = minimalTokenizer().dump();
  // Cut points: empty input, just "{", one third of the text, and everything but the closing
  // brace. Each one leaves JSON that cannot be parsed.
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{1}, whole.size() / 3, whole.size() - 1}) {
    EXPECT_THROW((void)Tokenizer::fromJson(whole.substr(0, cut), "{}"), TokenizerError) << cut;
  }
  // This is valid JSON, but an array where an object is required.
  EXPECT_THROW((void)Tokenizer::fromJson("[1, 2]", "{}"), TokenizerError);
  // The tokenizer JSON is whole here; only the config is cut off in one case or a bare number in
  // the next.
  EXPECT_THROW((void)Tokenizer::fromJson(whole, "{\"bos_token\": "), TokenizerError);
  EXPECT_THROW((void)Tokenizer::fromJson(whole, "7"), TokenizerError);
  // A missing folder must also surface as TokenizerError, not as some other filesystem exception.
  EXPECT_THROW((void)Tokenizer::fromDirectory("/nonexistent/penwhisk-model"), TokenizerError);
}

// Each file of a tokenizer is bounded to what a real one needs before it is read.
TEST(TokenizerMalformedInput, FilesLargerThanTheirKindNeedsAreRefusedUnread) {
  // The process id in the folder name keeps test runs that happen at once from sharing a folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("penwhisk-tokenizer-" + std::to_string(::getpid()));
  const struct {
    const char* file;
    // Each size is one byte over the limit for that file: 32 MiB for tokenizer.json and 4 MiB for
    // the other two. The expected message quotes the limit as size - 1.
    uint64_t size;
  } cases[] = {
      {"tokenizer.json", (32u << 20) + 1},
      {"tokenizer_config.json", (4u << 20) + 1},
      {"chat_template.jinja", (4u << 20) + 1},
  };
  for (const auto& c : cases) {
    // The folder is rebuilt for every case because remove_all below deletes it. The valid files
    // are written first, so only c.file is too large; when c.file is tokenizer.json, its valid
    // content is replaced.
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "tokenizer.json") << minimalTokenizer().dump();
    std::ofstream(dir / "tokenizer_config.json") << "{}";
    // Opening the ofstream truncates the file to empty before resize_file grows it.
    std::ofstream(dir / c.file).flush();
    std::filesystem::resize_file(dir / c.file, c.size);  // sparse: never read
    try {
      (void)Tokenizer::fromDirectory(dir);
      ADD_FAILURE() << c.file << ": accepted";
    } catch (const TokenizerError& e) {
      // For tokenizer.json this expects "tokenizer.json has 33554433 bytes, more than the
      // 33554432".
      EXPECT_NE(std::string(e.what()).find(std::string(c.file) + " has " + std::to_string(c.size) +
                                           " bytes, more than the " + std::to_string(c.size - 1)),
                std::string::npos)
          << e.what();
    }
    std::filesystem::remove_all(dir);
  }
}

// The model still loads; the generation that needs the template fails with the reason.
TEST(TokenizerMalformedInput, BrokenChatTemplateFailsWhenApplied) {
  // "{% if %}" has no condition. Loading still succeeds because the template is not parsed until
  // it is applied.
  const Tokenizer tokenizer =
      Tokenizer::fromJson(minimalTokenizer().dump(), R"({"chat_template": "{% if %}"})");
  // Plain encoding does not depend on the template.
  EXPECT_EQ(tokenizer.encode("ab", false), (std::vector<int>{256}));
  try {
    (void)tokenizer.applyChatTemplate({{{"role", "user"}, {"content", "ab"}}});
    ADD_FAILURE() << "applied";
  } catch (const ChatTemplateError& e) {
    EXPECT_NE(std::string(e.what()).find("expected an expression"), std::string::npos) << e.what();
  }
}

TEST(TokenizerMalformedInput, ConfigTokensOfEveryShape) {
  const std::string whole = minimalTokenizer().dump();
  struct Case {
    const char* config;
    std::optional<int> eos;
  };
  // eos_token may be a string or an object with "content". Null, a number or an unknown string
  // give no id rather than an error. "ab" resolves to 256, so any vocab entry counts, not only
  // added tokens.
  const Case cases[] = {
      {R"({"eos_token": "<|end|>"})", 258},
      {R"({"eos_token": {"content": "<|end|>", "lstrip": false}})", 258},
      {R"({"eos_token": null})", std::nullopt},
      {R"({"eos_token": 12})", std::nullopt},
      {R"({"eos_token": "ab"})", 256},
      {R"({"eos_token": "not a token"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(Tokenizer::fromJson(whole, c.config).eosTokenId(), c.eos);
  }
}

}  // namespace
}  // namespace penwhisk::runtime
