/*
 * Loads a tokenizer from its JSON files and offers encoding, decoding and chat templating over the
 * shared Impl. Encoding repairs invalid UTF-8, splits out added tokens, then normalizes each other
 * segment, runs every split pattern in turn and hands the pieces to the model. Decoding joins raw
 * token bytes before a single UTF-8 repair. Split patterns run under a mutex because each one
 * keeps its own match state.
 */
#include "runtime/tokenizer/Tokenizer.h"

#include <fstream>

#include "runtime/ModelFileLimits.h"
#include "runtime/tokenizer/ByteLevel.h"
#include "runtime/tokenizer/TokenizerError.h"
#include "runtime/tokenizer/TokenizerImpl.h"
#include "runtime/tokenizer/Utf8.h"

namespace penwhisk::runtime {
namespace {

// Returns nullopt only when the file cannot be opened, which callers treat as missing; a file over
// the size limit or a short read throws instead. Opening at the end lets tellg give the size at
// once.
std::optional<std::string> readFile(const std::filesystem::path& path) {
  if (const auto why = modelFileLimits::tooLarge(path)) {
    throw TokenizerError(*why);
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    return std::nullopt;
  }
  const std::streamoff size = in.tellg();
  std::string contents(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  in.seekg(0);
  in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (size < 0 || in.gcount() != size) {
    throw TokenizerError("cannot read " + path.string());
  }
  return contents;
}

}  // namespace

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Tokenizer Tokenizer::fromDirectory(const std::filesystem::path& dir) {
  const auto tokenizerJson = readFile(dir / "tokenizer.json");
  if (!tokenizerJson)
    throw TokenizerError("cannot open " + (dir / "tokenizer.json").string());
  const auto configJson = readFile(dir / "tokenizer_config.json");
  if (!configJson)
    throw TokenizerError("cannot open " + (dir / "tokenizer_config.json").string());
  // The chat template file is optional; a missing one is passed on as nullopt.
  return fromJson(*tokenizerJson, *configJson, readFile(dir / "chat_template.jinja"));
}

Tokenizer Tokenizer::fromJson(std::string_view tokenizerJson, std::string_view configJson,
                              std::optional<std::string> chatTemplate) {
  return Tokenizer(loadTokenizer(tokenizerJson, configJson, chatTemplate));
}

std::vector<int> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const {
  const Impl& impl = *m_impl;
  // Holds the repaired copy so that text, a view, stays valid once it points here.
  std::string valid;
  if (!utf8::isValid(text)) {
    valid = utf8::toValidLossy(text);
    text = valid;
  }

  std::vector<int> ids;
  if (addSpecialTokens)
    ids = impl.prefixIds;
  std::vector<std::string_view> pieces;
  std::vector<std::string_view> next;
  for (const AddedTokens::Segment& segment : impl.added.split(text)) {
    if (segment.id >= 0) {
      ids.push_back(segment.id);
      continue;
    }
    std::string normalized = impl.normalizer.apply(segment.text);
    // A segment that already begins with a space gets no second one.
    if (impl.addPrefixSpace && !normalized.empty() && normalized[0] != ' ') {
      normalized.insert(normalized.begin(), ' ');
    }
    pieces.assign(1, normalized);
    {
      std::lock_guard lock(impl.splitMutex);
      // Each pattern splits every piece produced by the previous one, so later patterns refine
      // earlier results. The lock is held because SplitRegex allows only one match at a time.
      for (const auto& split : impl.splits) {
        next.clear();
        for (const std::string_view piece : pieces)
          split->split(piece, next);
        pieces.swap(next);
      }
    }
    for (const std::string_view piece : pieces)
      impl.model->encodeWord(piece, ids);
  }
  if (addSpecialTokens)
    ids.insert(ids.end(), impl.suffixIds.begin(), impl.suffixIds.end());
  return ids;
}

const std::string& Tokenizer::tokenBytes(int id) const {
  // A static empty string, so the returned reference stays valid for unknown ids, negative ones
  // included.
  static const std::string kNone;
  if (id < 0 || static_cast<std::size_t>(id) >= m_impl->idBytes.size())
    return kNone;
  return m_impl->idBytes[static_cast<std::size_t>(id)];
}

std::string Tokenizer::decode(const std::vector<int>& ids) const {
  std::string bytes;
  // Bytes are joined before the repair, so a character split across tokens decodes whole.
  for (const int id : ids)
    bytes += tokenBytes(id);
  return utf8::toValidLossy(bytes);
}

std::string Tokenizer::renderChatTemplate(
    const std::vector<std::map<std::string, std::string>>& messages) const {
  if (!m_impl->chatTemplate)
    throw ChatTemplateError(m_impl->chatTemplateError);
  return m_impl->chatTemplate->render(messages, true);
}

std::vector<int> Tokenizer::applyChatTemplate(
    const std::vector<std::map<std::string, std::string>>& messages) const {
  // Prefix and suffix ids are not added to the rendered text's encoding.
  return encode(renderChatTemplate(messages), false);
}

void Tokenizer::setClock(ChatTemplate::Clock clock) {
  if (m_impl->chatTemplate)
    m_impl->chatTemplate->setClock(std::move(clock));
}

std::optional<int> Tokenizer::bosTokenId() const {
  return m_impl->bosId;
}
std::optional<int> Tokenizer::eosTokenId() const {
  return m_impl->eosId;
}

std::optional<int> Tokenizer::tokenToId(std::string_view token) const {
  // Added tokens are searched first, linearly, so they take precedence over a model entry with the
  // same text.
  for (const auto& added : m_impl->added.tokens()) {
    if (added.content == token)
      return added.id;
  }
  return m_impl->model->tokenId(token);
}

int Tokenizer::vocabSize() const {
  return static_cast<int>(m_impl->idBytes.size());
}

}  // namespace penwhisk::runtime
