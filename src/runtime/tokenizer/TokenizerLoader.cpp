/*
 * Builds a Tokenizer::Impl from the texts of tokenizer.json and tokenizer_config.json.
 * parseTokenizerJson reads tokenizer.json with a parser callback that moves the "model.vocab"
 * entries into a ModelCapture and builds the BpeModel as soon as that object closes; merges go
 * straight into the model, or wait in the capture when they come first. loadTokenizer then checks
 * the model's settings, reads the normalizer, pre-tokenizer, decoder, added tokens and
 * post-processor in that order, and rejects anything unsupported with a TokenizerError. Last it
 * resolves the begin and end token ids from the config and compiles the chat template, storing a
 * template error instead of throwing it.
 */
#include <nlohmann/json.hpp>

#include "base/BoundedJson.h"
#include "runtime/tokenizer/ByteLevel.h"
#include "runtime/tokenizer/TokenizerError.h"
#include "runtime/tokenizer/TokenizerImpl.h"

namespace penwhisk::runtime {
namespace {

using nlohmann::json;

// The pattern a ByteLevel pre-tokenizer splits with when its "use_regex" is on (GPT-2's).
constexpr const char* kGpt2Pattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Every message gets the file name in front, and [[noreturn]] lets a caller such as loadNormalizer
// end on this call without a return.
[[noreturn]] void malformed(const std::string& what) {
  throw TokenizerError("tokenizer.json: " + what);
}

// The member of an object, or null; never copies (the vocabulary is large).
const json& child(const json& node, const char* key) {
  // Static, so the reference handed back stays valid; callers get the same null for a missing key
  // and for a node that is not an object.
  static const json kNull;
  if (!node.is_object())
    return kNull;
  const auto it = node.find(key);
  return it == node.end() ? kNull : *it;
}

// Empty when there is no string "type". loadModel takes that as BPE; the other readers report it
// as an unsupported kind with an empty name.
std::string typeOf(const json& node) {
  if (!node.is_object() || !node.contains("type") || !node["type"].is_string())
    return "";
  return node["type"].get<std::string>();
}

// A missing or null key gives the fallback, while any value other than a boolean throws instead of
// being read as false.
bool flag(const json& node, const char* key, bool fallback) {
  if (!node.contains(key) || node[key].is_null())
    return fallback;
  if (!node[key].is_boolean())
    malformed(std::string("\"") + key + "\" is not a boolean");
  return node[key].get<bool>();
}

// Puts a backslash before each regex metacharacter so that a Split "String" pattern matches
// literally, for example "a.b" becomes "a\.b". Other bytes, multibyte UTF-8 included, pass through
// unchanged.
std::string escapeLiteral(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view(R"(\^$.|?*+()[]{}-)").find(c) != std::string_view::npos)
      out += '\\';
    out += c;
  }
  return out;
}

// Both families have vocabularies of 128k to 152k tokens.
constexpr std::size_t kExpectedVocabSize = 160000;

// The vocabulary and merges, taken out of tokenizer.json while it is parsed: building them as
// JSON first (hundreds of thousands of small objects) would double the load time.
struct ModelCapture {
  // Filled while the vocabulary object streams in, then moved into the model when that object
  // closes.
  BpeModel::Vocab vocab;
  std::unique_ptr<BpeModel> model;  // built as soon as the vocabulary is complete
  // Merges met before the vocabulary (tokenizer.json normally stores the vocabulary first).
  std::vector<std::pair<std::string, std::string>> earlyMerges;

  // Merges that arrive before the model exists are buffered; loadModel replays them in their file
  // order.
  void addMerge(std::string_view left, std::string_view right) {
    if (model) {
      model->addMerge(left, right);
    } else {
      earlyMerges.emplace_back(left, right);
    }
  }
};

// Accepts only integer ids in [0, 2^24): 16777215 passes, 16777216 and -1 are rejected. The bound
// keeps every id within int.
void addVocabEntry(ModelCapture& capture, const std::string& token, const json& id) {
  if (!id.is_number_integer())
    malformed("id of token \"" + token + "\" is not an integer");
  const auto value = id.get<std::int64_t>();
  if (value < 0 || value >= (1 << 24)) {
    malformed("id of token \"" + token + "\" is out of range");
  }
  capture.vocab.emplace(token, static_cast<int>(value));
}

// Takes either "a b" with exactly one space or a two-string array. "ab c" gives ("ab", "c"), while
// "abc" and "a b c" are rejected.
void addMerge(ModelCapture& capture, const json& merge) {
  if (merge.is_string()) {
    // The view points into the event's value, which lives only during the callback; earlyMerges
    // stores its halves as owned strings.
    const std::string_view text = merge.get_ref<const std::string&>();
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos || text.find(' ', space + 1) != std::string_view::npos) {
      malformed("merge \"" + std::string(text) + "\" is not two tokens");
    }
    capture.addMerge(text.substr(0, space), text.substr(space + 1));
  } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() &&
             merge[1].is_string()) {
    capture.addMerge(merge[0].get_ref<const std::string&>(),
                     merge[1].get_ref<const std::string&>());
  } else {
    malformed("a merge is neither \"a b\" nor [\"a\", \"b\"]");
  }
}

// Parses tokenizer.json, moving "model.vocab" entries and "model.merges" items into the capture
// instead of the returned document (where those two stay as empty containers).
json parseTokenizerJson(std::string_view text, ModelCapture& capture) {
  // Inside records which of the two captured containers the parser is in. topKey and modelKey hold
  // the last key seen at depths 1 and 2, so that a container opening at depth 2 can be recognised
  // as model.vocab or model.merges.
  enum class Inside { Other, Vocab, Merges };
  Inside inside = Inside::Other;
  std::string topKey;
  std::string modelKey;
  std::string token;
  const json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    switch (event) {
      case Event::key:
        if (depth == 1)
          topKey = parsed.get<std::string>();
        if (depth == 2)
          modelKey = parsed.get<std::string>();
        if (depth == 3 && inside == Inside::Vocab) {
          token = parsed.get<std::string>();
          return false;  // not kept in the document; the value still comes to this callback
        }
        return true;
      case Event::object_start:
      case Event::array_start:
        // Only containers directly under "model" are captured; a "vocab" or "merges" key anywhere
        // else stays in the document as usual.
        if (depth == 2 && topKey == "model") {
          if (modelKey == "vocab" && event == Event::object_start) {
            // The model is built when the first vocabulary object closes, so a second one is
            // refused instead of building another model.
            if (capture.model)
              malformed("\"model.vocab\" appears twice");
            inside = Inside::Vocab;
            capture.vocab.reserve(kExpectedVocabSize);
          }
          if (modelKey == "merges" && event == Event::array_start)
            inside = Inside::Merges;
        } else if (depth == 3 && inside == Inside::Vocab) {
          // Inside the vocabulary, a container at depth 3 can only be a token's id written as an
          // object or an array.
          malformed("id of token \"" + token + "\" is not an integer");
        }
        return true;
      case Event::object_end:
      case Event::array_end:
        // Closing the vocabulary moves it into a new BpeModel; from here on, merges go straight to
        // the model.
        if (depth == 2 && inside == Inside::Vocab) {
          capture.model = std::make_unique<BpeModel>(std::move(capture.vocab));
        }
        // Any container that closes at depth 2 ends the capture, so later keys of "model" are kept
        // in the document normally.
        if (depth == 2)
          inside = Inside::Other;
        // A merge written as an array arrives whole at its array_end, after its two strings were
        // collected at depth 4. Returning false keeps it out of the merges list in the document.
        if (depth == 3 && inside == Inside::Merges) {
          addMerge(capture, parsed);
          return false;
        }
        return true;
      case Event::value:
        if (depth == 3 && inside == Inside::Vocab) {
          addVocabEntry(capture, token, parsed);
          return false;
        }
        if (depth == 3 && inside == Inside::Merges) {
          addMerge(capture, parsed);
          return false;
        }
        return true;
    }
    return true;
  };
  // A parse failure becomes a TokenizerError. On success, the vocabulary and merges live only in
  // capture.
  boundedJson::Reading reading = boundedJson::read(text, callback);
  if (!reading)
    throw TokenizerError("tokenizer.json is not valid JSON: " + reading.error);
  return std::move(reading.value);
}

// Checks the settings left in the document against what this BPE handles, then hands over the
// model built during the parse. The vocab and merges checks look at the empty containers the parse
// left behind, so they only confirm that those keys exist with the right JSON kind.
std::unique_ptr<BpeModel> loadModel(const json& model, ModelCapture& capture) {
  if (!model.is_object())
    malformed("\"model\" is missing");
  const std::string type = typeOf(model);
  if (!type.empty() && type != "BPE")
    malformed("model type \"" + type + "\" is not supported");
  if (flag(model, "byte_fallback", false))
    malformed("byte_fallback BPE is not supported");
  for (const char* key : {"continuing_subword_prefix", "end_of_word_suffix"}) {
    if (model.contains(key) && model[key].is_string() && !model[key].get<std::string>().empty()) {
      malformed(std::string("\"") + key + "\" is not supported");
    }
  }
  if (!model.contains("vocab") || !model["vocab"].is_object()) {
    malformed("\"model.vocab\" is missing");
  }
  if (!model.contains("merges") || !model["merges"].is_array()) {
    malformed("\"model.merges\" is missing");
  }
  if (!capture.model)
    malformed("\"model.vocab\" is missing");
  // Merges buffered before the vocabulary are added now, in file order, before ignore_merges is
  // set.
  for (const auto& [left, right] : capture.earlyMerges)
    capture.model->addMerge(left, right);
  capture.model->setIgnoreMerges(flag(model, "ignore_merges", false));
  return std::move(capture.model);
}

// A null node means the default Normalizer. A Sequence becomes NFC when any of its steps is NFC,
// but each step is loaded through this function, so an unsupported step still throws. For example,
// Sequence [NFC] gives NFC and an empty Sequence gives the default.
Normalizer loadNormalizer(const json& node) {
  if (node.is_null())
    return Normalizer();
  const std::string type = typeOf(node);
  if (type == "NFC")
    return Normalizer(Normalizer::Form::Nfc);
  if (type == "Sequence" && node.contains("normalizers") && node["normalizers"].is_array()) {
    Normalizer result;
    for (const json& step : node["normalizers"]) {
      if (loadNormalizer(step).form() == Normalizer::Form::Nfc)
        result = Normalizer(Normalizer::Form::Nfc);
    }
    return result;
  }
  // A Sequence without a "normalizers" array also ends here, reported under the name "Sequence".
  malformed("normalizer \"" + type + "\" is not supported");
}

// Nested Sequences are flattened, so impl.splits keeps the file's order of Split and regex-using
// ByteLevel steps. For example, Sequence [Split, ByteLevel with use_regex false] yields one
// pattern, while a ByteLevel that leaves use_regex unset adds the GPT-2 pattern. When several
// ByteLevel steps appear, the last one sets addPrefixSpace.
void loadPreTokenizer(const json& node, Tokenizer::Impl& impl) {
  if (node.is_null())
    return;
  const std::string type = typeOf(node);
  if (type == "Sequence" && node.contains("pretokenizers") && node["pretokenizers"].is_array()) {
    for (const json& step : node["pretokenizers"])
      loadPreTokenizer(step, impl);
  } else if (type == "Split") {
    const json& pattern = node.value("pattern", json());
    std::string regex;
    if (pattern.is_object() && pattern.contains("Regex") && pattern["Regex"].is_string()) {
      regex = pattern["Regex"].get<std::string>();
    } else if (pattern.is_object() && pattern.contains("String") && pattern["String"].is_string()) {
      regex = escapeLiteral(pattern["String"].get<std::string>());
    } else {
      malformed("Split pre-tokenizer without a pattern");
    }
    // A missing "behavior" reads as an empty string and is rejected too; only Isolated without
    // invert passes.
    if (node.value("behavior", std::string()) != "Isolated" || flag(node, "invert", false)) {
      malformed("only the \"Isolated\" Split pre-tokenizer is supported");
    }
    impl.splits.push_back(std::make_unique<SplitRegex>(regex));
  } else if (type == "ByteLevel") {
    impl.addPrefixSpace = flag(node, "add_prefix_space", false);
    if (flag(node, "use_regex", true))
      impl.splits.push_back(std::make_unique<SplitRegex>(kGpt2Pattern));
  } else {
    malformed("pre-tokenizer \"" + type + "\" is not supported");
  }
}

// Only the "single" template is read. Special tokens listed before its Sequence placeholder feed
// prefixIds, and those after it feed suffixIds. For example, [A, Sequence, B] with A's ids [1] and
// B's ids [2] gives prefix [1] and suffix [2]. Several TemplateProcessing steps append in order,
// and a ByteLevel step adds nothing.
void loadPostProcessor(const json& node, Tokenizer::Impl& impl) {
  if (node.is_null())
    return;
  const std::string type = typeOf(node);
  if (type == "Sequence" && node.contains("processors") && node["processors"].is_array()) {
    for (const json& step : node["processors"])
      loadPostProcessor(step, impl);
  } else if (type == "TemplateProcessing") {
    const json& single = node.value("single", json::array());
    const json& specials = node.value("special_tokens", json::object());
    if (!single.is_array() || !specials.is_object())
      malformed("bad TemplateProcessing");
    bool afterSequence = false;
    for (const json& item : single) {
      if (item.contains("Sequence")) {
        afterSequence = true;
        continue;
      }
      if (!item.contains("SpecialToken") || !item["SpecialToken"].contains("id")) {
        malformed("bad TemplateProcessing item");
      }
      // A non-string id here, or a non-number entry in "ids" below, throws a json exception, which
      // loadTokenizer turns into a TokenizerError.
      const std::string name = item["SpecialToken"]["id"].get<std::string>();
      if (!specials.contains(name) || !specials[name].contains("ids") ||
          !specials[name]["ids"].is_array()) {
        malformed("TemplateProcessing names unknown special token \"" + name + "\"");
      }
      for (const json& id : specials[name]["ids"]) {
        (afterSequence ? impl.suffixIds : impl.prefixIds).push_back(id.get<int>());
      }
    }
  } else if (type != "ByteLevel") {
    malformed("post-processor \"" + type + "\" is not supported");
  }
}

// A config token is a string, an added-token object with "content", or null.
std::optional<std::string> configToken(const json& config, const char* key) {
  if (!config.contains(key))
    return std::nullopt;
  const json& value = config[key];
  if (value.is_string())
    return value.get<std::string>();
  if (value.is_object() && value.contains("content") && value["content"].is_string()) {
    return value["content"].get<std::string>();
  }
  return std::nullopt;
}

// Entries without a string "template" are skipped. If there is no usable entry, or the value is
// neither a string nor an array, there is no template.
std::optional<std::string> configTemplate(const json& config) {
  if (!config.contains("chat_template"))
    return std::nullopt;
  const json& value = config["chat_template"];
  if (value.is_string())
    return value.get<std::string>();
  if (value.is_array()) {  // named templates: the "default" one, else the first
    std::optional<std::string> first;
    for (const json& entry : value) {
      if (!entry.is_object() || !entry.contains("template") || !entry["template"].is_string())
        continue;
      if (entry.value("name", std::string()) == "default")
        return entry["template"].get<std::string>();
      if (!first)
        first = entry["template"].get<std::string>();
    }
    return first;
  }
  return std::nullopt;
}

}  // namespace

// An empty config text counts as an empty object, so the tokenizer still loads, but without begin
// or end ids and without a config template.
std::unique_ptr<Tokenizer::Impl> loadTokenizer(std::string_view tokenizerJson,
                                               std::string_view configJson,
                                               const std::optional<std::string>& chatTemplate) {
  json root;
  json config;
  ModelCapture capture;
  // Must run before loadModel, which takes the model that the parse built in capture.
  root = parseTokenizerJson(tokenizerJson, capture);
  if (configJson.empty()) {
    config = json::object();
  } else {
    boundedJson::Reading reading = boundedJson::read(configJson);
    if (!reading)
      throw TokenizerError("tokenizer_config.json is not valid JSON: " + reading.error);
    config = std::move(reading.value);
  }
  if (!root.is_object())
    malformed("not a JSON object");
  if (!config.is_object())
    throw TokenizerError("tokenizer_config.json: not a JSON object");

  auto impl = std::make_unique<Tokenizer::Impl>();
  // Any json exception raised by get or operator[] on an unexpected kind of value becomes a
  // TokenizerError here. TokenizerErrors from malformed are not json exceptions and pass through
  // unchanged.
  try {
    impl->model = loadModel(child(root, "model"), capture);
    impl->normalizer = loadNormalizer(child(root, "normalizer"));
    loadPreTokenizer(child(root, "pre_tokenizer"), *impl);
    const json& decoder = child(root, "decoder");
    if (!decoder.is_null() && typeOf(decoder) != "ByteLevel") {
      malformed("decoder \"" + typeOf(decoder) + "\" is not supported");
    }

    // idBytes has one entry per model token, indexed like tokens(), each holding the byte-level
    // decoding of the stored string.
    impl->idBytes.resize(impl->model->tokens().size());
    const ByteLevel& byteLevel = ByteLevel::instance();
    for (std::size_t id = 0; id < impl->model->tokens().size(); ++id) {
      impl->idBytes[id] = byteLevel.decode(impl->model->tokens()[id]);
    }
    const json& added = child(root, "added_tokens");
    if (!added.is_null() && !added.is_array())
      malformed("\"added_tokens\" is not a list");
    // Static, so the range-for has a live empty array to loop over when "added_tokens" is null.
    static const json kNoTokens = json::array();
    for (const json& token : added.is_array() ? added : kNoTokens) {
      if (!token.is_object() || !token.contains("id") || !token["id"].is_number_integer() ||
          !token.contains("content") || !token["content"].is_string()) {
        malformed("an added token lacks \"id\" or \"content\"");
      }
      const auto id64 = token["id"].get<std::int64_t>();
      if (id64 < 0 || id64 >= (1 << 24))
        malformed("added token id out of range");
      const int id = static_cast<int>(id64);
      const std::string content = token["content"].get<std::string>();
      // "special" must be a boolean when present, and a missing one counts as false.
      impl->added.add({content, id, flag(token, "special", false)});
      // An added id past the model's tokens grows idBytes and leaves empty entries in between. For
      // example, with 100 model tokens and an added id of 105, the size becomes 106 and entries
      // 100 to 104 stay empty. Added tokens store their content as written, not byte-level
      // decoded.
      if (static_cast<std::size_t>(id) >= impl->idBytes.size())
        impl->idBytes.resize(id + 1);
      impl->idBytes[id] = content;
    }
    // Loaded after the added tokens, so that the ids it adds are checked against the full range,
    // added ids included.
    loadPostProcessor(child(root, "post_processor"), *impl);
    for (const std::vector<int>* ids : {&impl->prefixIds, &impl->suffixIds}) {
      for (const int id : *ids) {
        // Only the range is checked: an id that falls in an empty gap of idBytes passes.
        if (id < 0 || static_cast<std::size_t>(id) >= impl->idBytes.size()) {
          malformed("post-processor adds id " + std::to_string(id) + ", which is not a token");
        }
      }
    }
  } catch (const json::exception& e) {
    throw TokenizerError(std::string("tokenizer.json: unexpected structure: ") + e.what());
  }

  // Added tokens are matched first, by exact content. Otherwise the text is byte-level encoded,
  // because vocabulary strings are stored in that form (see the decode loop above).
  const auto idOf = [&](const std::optional<std::string>& token) -> std::optional<int> {
    if (!token)
      return std::nullopt;
    for (const auto& t : impl->added.tokens()) {
      if (t.content == *token)
        return t.id;
    }
    return impl->model->tokenId(ByteLevel::instance().encode(*token));
  };
  impl->bosId = idOf(configToken(config, "bos_token"));
  impl->eosId = idOf(configToken(config, "eos_token"));

  // A template passed in by the caller wins over the config's, even when the config has one.
  const std::optional<std::string> source = chatTemplate ? chatTemplate : configTemplate(config);
  if (!source) {
    // The template stays null; this message is what a later use of it reports.
    impl->chatTemplateError = "the model has no chat template";
    return impl;
  }
  // A template that does not parse leaves the tokenizer usable; applying it reports why.
  try {
    impl->chatTemplate = std::make_unique<ChatTemplate>(*source);
  } catch (const ChatTemplateError& e) {
    impl->chatTemplateError = e.what();
    return impl;
  }
  // The config's special tokens, in string or object form, become template variables; a key
  // missing from the config leaves that variable unset.
  for (const char* key : {"bos_token", "eos_token", "unk_token", "pad_token"}) {
    if (const auto token = configToken(config, key)) {
      impl->chatTemplate->setVariable(key, *token);
    }
  }
  return impl;
}

}  // namespace penwhisk::runtime
