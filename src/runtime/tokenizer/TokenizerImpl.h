#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/tokenizer/AddedTokens.h"
#include "runtime/tokenizer/BpeModel.h"
#include "runtime/tokenizer/ChatTemplate.h"
#include "runtime/tokenizer/Normalizer.h"
#include "runtime/tokenizer/SplitRegex.h"
#include "runtime/tokenizer/Tokenizer.h"

namespace penwhisk::runtime {

/// Everything a loaded tokenizer holds; built by loadTokenizer from the two JSON files.
struct Tokenizer::Impl {
  std::unique_ptr<BpeModel> model;
  Normalizer normalizer;
  AddedTokens added;
  std::vector<std::unique_ptr<SplitRegex>> splits;  // applied in order
  bool addPrefixSpace = false;
  std::vector<int> prefixIds;  // what addSpecialTokens puts around the text
  std::vector<int> suffixIds;
  std::vector<std::string> idBytes;  // raw bytes of every id, for decoding
  std::optional<int> bosId;
  std::optional<int> eosId;
  std::unique_ptr<ChatTemplate> chatTemplate;
  std::string chatTemplateError;  // why there is no template, reported when one is applied
  mutable std::mutex splitMutex;  // the compiled patterns hold per-match state
};

/// Builds the tokenizer from the texts of tokenizer.json and tokenizer_config.json. Throws
/// TokenizerError.
std::unique_ptr<Tokenizer::Impl> loadTokenizer(std::string_view tokenizerJson,
                                               std::string_view configJson,
                                               const std::optional<std::string>& chatTemplate);

}  // namespace penwhisk::runtime
