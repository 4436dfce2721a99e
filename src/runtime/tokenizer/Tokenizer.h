#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/tokenizer/ChatTemplate.h"

namespace penwhisk::runtime {

/// A byte-level BPE tokenizer (the Llama 3 and Qwen2 families) read from a model's
/// tokenizer.json and tokenizer_config.json, with the model's chat template. Encoding and
/// decoding may be called from several threads.
class Tokenizer final {
 public:
  /// Reads dir/tokenizer.json and dir/tokenizer_config.json. A chat_template.jinja file in the
  /// folder takes the place of the config's "chat_template", as the models' own tooling does.
  /// Throws TokenizerError (missing or malformed files, unsupported kinds of tokenizer). A
  /// chat template that does not parse is reported by applyChatTemplate, not here: the model
  /// still loads and the generation that needs the template fails with the reason.
  static Tokenizer fromDirectory(const std::filesystem::path& dir);

  /// Builds a tokenizer from the texts of the two files. chatTemplate, when given, replaces
  /// the config's template. Throws as fromDirectory does.
  static Tokenizer fromJson(std::string_view tokenizerJson, std::string_view configJson,
                            std::optional<std::string> chatTemplate = std::nullopt);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  /// Token ids of the text. Added tokens written in the text ("<|eot_id|>") become their ids;
  /// addSpecialTokens adds what the tokenizer's post-processor adds (Llama: the begin token).
  /// Ill-formed UTF-8 is read as U+FFFD.
  std::vector<int> encode(std::string_view text, bool addSpecialTokens) const;

  /// The text of the ids, special tokens included. Unknown ids are skipped; bytes that do not
  /// form UTF-8 come out as U+FFFD.
  std::string decode(const std::vector<int>& ids) const;

  /// The raw bytes one token stands for (possibly part of a UTF-8 character); empty for an
  /// unknown id.
  const std::string& tokenBytes(int id) const;

  /// Renders the chat template for the messages (each with "role" and "content") with the
  /// generation prompt, then encodes the result without adding special tokens again (the
  /// template writes them). Throws ChatTemplateError when the model has no template, it does
  /// not parse, or rendering fails.
  std::vector<int> applyChatTemplate(
      const std::vector<std::map<std::string, std::string>>& messages) const;

  /// The rendered prompt applyChatTemplate encodes.
  std::string renderChatTemplate(
      const std::vector<std::map<std::string, std::string>>& messages) const;

  /// The template's clock for strftime_now (tests fix the date with it).
  void setClock(ChatTemplate::Clock clock);

  /// Ids of the config's "bos_token" and "eos_token", when it names them.
  std::optional<int> bosTokenId() const;
  std::optional<int> eosTokenId() const;

  /// Id of a token given in its stored form (added tokens by content).
  std::optional<int> tokenToId(std::string_view token) const;

  /// One past the highest id.
  int vocabSize() const;

  /// The loaded state; defined in TokenizerImpl.h for the loader, opaque to everyone else.
  struct Impl;

 private:
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace penwhisk::runtime
