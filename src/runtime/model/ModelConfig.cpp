/*
 * Turns a model folder's config.json, and generation_config.json when it exists, into a
 * ModelConfig, checking each value's JSON type and range before converting it. readModelConfig
 * reads both files through readJson, which refuses oversized files and invalid JSON, and hands
 * them to parseModelConfig. That function fills the shape fields through small helpers that treat
 * a null value as absent and throw a LoadError naming the key on anything else that is wrong.
 * Defaults for the llama or qwen2 family fill whatever the files leave out. quantizationFor later
 * resolves a layer's quantization against the parsed default and per-layer overrides.
 */
#include "runtime/model/ModelConfig.h"

#include <cmath>
#include <fstream>
#include <limits>

#include "base/BoundedJson.h"
#include "runtime/ModelFileLimits.h"
#include "runtime/model/LoadError.h"

namespace penwhisk::runtime {

namespace {

// Sizes stay far below what the int arithmetic of shapes and offsets can hold.
constexpr int64_t kMaxSize = int64_t{1} << 24;
// At most 65536 layers, passed as requireInt's max for num_hidden_layers; every other size key
// uses kMaxSize, 2^24 = 16777216.
constexpr int64_t kMaxLayers = int64_t{1} << 16;

// Every value is checked for its type and range before it is converted: a model repository
// supplies these files, and a wrong one must end in a LoadError that names the key.
[[noreturn]] void badValue(const std::string& file, const std::string& key,
                           const std::string& need) {
  // Marked noreturn, so a failed check can end with this call and needs no return after it.
  throw LoadError(file + ": \"" + key + "\" must be " + need);
}

// The value of a key, or nullptr when it is absent or null.
const nlohmann::json* present(const nlohmann::json& object, const char* key) {
  // Treating an explicit null as absent makes "key": null fall back to the default just as a
  // missing key does.
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The value as an integer, when it is one within [min, max] (max >= 0).
std::optional<int64_t> integerWithin(const nlohmann::json& value, int64_t min, int64_t max) {
  int64_t i = 0;
  // A value above INT64_MAX exists only as unsigned, so it is compared with max before the cast;
  // 2^63 would otherwise wrap to a negative number.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(max))
      return std::nullopt;
    i = static_cast<int64_t>(u);
  } else if (value.is_number_integer()) {
    i = value.get<int64_t>();
  } else {
    // Floating values, even whole ones such as 4096.0, and strings count as not integers here.
    return std::nullopt;
  }
  return i >= min && i <= max ? std::optional<int64_t>(i) : std::nullopt;
}

int requireInt(const nlohmann::json& config, const char* key, int64_t max = kMaxSize) {
  const nlohmann::json* value = present(config, key);
  // The lower bound of 1 makes zero and negative values fail along with absent keys, all with the
  // same message.
  const auto number = value != nullptr ? integerWithin(*value, 1, max) : std::nullopt;
  if (!number)
    badValue("config.json", key, "a positive integer up to " + std::to_string(max));
  return static_cast<int>(*number);
}

// A number within [min, max], or the fallback when absent; prefix names the enclosing object.
double numberOr(const nlohmann::json& object, const std::string& prefix, const char* key,
                double fallback, double min, double max, const std::string& need) {
  const nlohmann::json* value = present(object, key);
  if (value == nullptr)
    return fallback;
  // A non-number becomes NaN, and every comparison with NaN is false, so the range test below
  // refuses it.
  const double number = value->is_number() ? value->get<double>() : std::nan("");
  if (!(number >= min && number <= max))
    badValue("config.json", prefix + key, need);
  return number;
}

// A positive number that a float holds.
float positiveOr(const nlohmann::json& object, const std::string& prefix, const char* key,
                 double fallback) {
  // The float's min is its smallest positive normal value, so zero and negatives are refused, and
  // the upper bound keeps the cast to float from overflowing.
  return static_cast<float>(
      numberOr(object, prefix, key, fallback, std::numeric_limits<float>::min(),
               std::numeric_limits<float>::max(), "a positive number within the range of a float"));
}

bool booleanOr(const nlohmann::json& config, const char* key, bool fallback) {
  const nlohmann::json* value = present(config, key);
  if (value == nullptr)
    return fallback;
  if (!value->is_boolean())
    badValue("config.json", key, "true or false");
  return value->get<bool>();
}

// An absent or null key yields an empty string, which callers read as not given.
std::string stringOr(const nlohmann::json& object, const std::string& prefix, const char* key) {
  const nlohmann::json* value = present(object, key);
  if (value == nullptr)
    return {};
  if (!value->is_string())
    badValue("config.json", prefix + key, "a string");
  return value->get<std::string>();
}

QuantSpec parseQuantSpec(const nlohmann::json& entry, const std::string& where) {
  const nlohmann::json* groupSize = present(entry, "group_size");
  const nlohmann::json* bits = present(entry, "bits");
  // Both keys must be integers; the ranges 1..1024 and 1..64 only keep the casts sound, and the
  // checks below narrow them to 4 bits with groups of 32, 64 or 128.
  const auto group = groupSize != nullptr ? integerWithin(*groupSize, 1, 1024) : std::nullopt;
  const auto width = bits != nullptr ? integerWithin(*bits, 1, 64) : std::nullopt;
  if (!group || !width) {
    throw LoadError("config.json: " + where + " needs integer group_size and bits");
  }
  QuantSpec quant;
  quant.groupSize = static_cast<int>(*group);
  quant.bits = static_cast<int>(*width);
  if (quant.bits != 4) {
    throw LoadError("config.json: " + where + ": only 4-bit quantization is supported, not " +
                    std::to_string(quant.bits) + " bits");
  }
  if (quant.groupSize != 32 && quant.groupSize != 64 && quant.groupSize != 128) {
    throw LoadError("config.json: " + where + ": unsupported group size " +
                    std::to_string(quant.groupSize));
  }
  return quant;
}

void addEos(const nlohmann::json& source, const std::string& file, std::set<int>& ids) {
  const nlohmann::json* value = present(source, "eos_token_id");
  if (value == nullptr) {
    return;
  }
  // A single id is wrapped in a one-element array so one loop handles both forms: 2 becomes [2].
  const nlohmann::json list = value->is_array() ? *value : nlohmann::json::array({*value});
  for (const auto& item : list) {
    // Ids run from 0 to INT_MAX so the cast to int keeps the value; the set keeps an id named in
    // both files once.
    const auto id = integerWithin(item, 0, std::numeric_limits<int>::max());
    if (!id)
      badValue(file, "eos_token_id", "a token id or a list of token ids");
    ids.insert(static_cast<int>(*id));
  }
}

nlohmann::json readJson(const std::filesystem::path& path) {
  // The size bound is checked before the stream is opened, so an oversized file is never parsed.
  if (const auto why = modelFileLimits::tooLarge(path)) {
    throw LoadError(*why);
  }
  std::ifstream in(path);
  if (!in) {
    throw LoadError(path.string() + ": cannot open");
  }
  boundedJson::Reading reading = boundedJson::read(in);
  if (!reading) {
    throw LoadError(path.filename().string() + ": not valid JSON (" + reading.error + ")");
  }
  return std::move(reading.value);
}

}  // namespace

std::optional<QuantSpec> ModelConfig::quantizationFor(const std::string& layerPath) const {
  // An override found here wins even when it holds nullopt, which marks the layer unquantized;
  // only a layer with no entry falls back to the default.
  const auto it = layerQuantization.find(layerPath);
  if (it != layerQuantization.end()) {
    return it->second;
  }
  return quantization;
}

ModelConfig parseModelConfig(const nlohmann::json& config, const nlohmann::json* generationConfig) {
  if (!config.is_object()) {
    throw LoadError("config.json: not a JSON object");
  }
  ModelConfig c;
  if (!config.contains("model_type") || !config["model_type"].is_string()) {
    throw LoadError("config.json: no model_type");
  }
  c.modelType = config["model_type"].get<std::string>();
  const bool qwen = c.modelType == "qwen2";
  if (c.modelType != "llama" && !qwen) {
    throw LoadError("unsupported model type \"" + c.modelType + "\" (supported: llama, qwen2)");
  }
  c.hiddenSize = requireInt(config, "hidden_size");
  c.numLayers = requireInt(config, "num_hidden_layers", kMaxLayers);
  c.numHeads = requireInt(config, "num_attention_heads");
  c.numKvHeads = present(config, "num_key_value_heads") != nullptr
                     ? requireInt(config, "num_key_value_heads")
                     : c.numHeads;
  c.intermediateSize = requireInt(config, "intermediate_size");
  c.vocabSize = requireInt(config, "vocab_size");
  // Without head_dim the width is hiddenSize / numHeads, e.g. 4096 / 32 = 128; when hiddenSize <
  // numHeads the division gives 0, which the check below refuses.
  c.headDim = present(config, "head_dim") != nullptr ? requireInt(config, "head_dim")
                                                     : c.hiddenSize / c.numHeads;
  // Each key/value head serves a whole group of query heads: 32 heads over 8 kv heads gives groups
  // of 4, while 32 over 6 is refused.
  if (c.numHeads % c.numKvHeads != 0) {
    throw LoadError("config.json: num_attention_heads is not a multiple of num_key_value_heads");
  }
  if (c.headDim % 2 != 0 || c.headDim == 0) {
    throw LoadError("config.json: head dimension must be a positive even number");
  }
  // The product is taken in 64 bits so it cannot overflow int before the comparison.
  if (int64_t{c.numHeads} * c.headDim > kMaxSize) {
    badValue("config.json", "head_dim",
             "at most " + std::to_string(kMaxSize) + " over all attention heads");
  }
  // Defaults differ by family: qwen2 gets epsilon 1e-6 and theta 1e6, llama 1e-5 and 1e4.
  c.rmsNormEps = positiveOr(config, "", "rms_norm_eps", qwen ? 1e-6 : 1e-5);
  c.ropeTheta = positiveOr(config, "", "rope_theta", qwen ? 1e6 : 1e4);
  c.tieWordEmbeddings = booleanOr(config, "tie_word_embeddings", true);
  // qwen2 always gets attention biases, whatever attention_bias says.
  c.attentionBias = booleanOr(config, "attention_bias", false) || qwen;

  if (const nlohmann::json* scaling = present(config, "rope_scaling")) {
    if (!scaling->is_object())
      badValue("config.json", "rope_scaling", "an object");
    const std::string where = "rope_scaling.";
    std::string type = stringOr(*scaling, where, "rope_type");
    // rope_type is read first and type only when it is empty; with neither, the empty string is
    // neither llama3 nor default and is refused below.
    if (type.empty())
      type = stringOr(*scaling, where, "type");
    if (type == "llama3") {
      RopeScaling r;
      r.factor = positiveOr(*scaling, where, "factor", 1.0);
      r.lowFreqFactor = positiveOr(*scaling, where, "low_freq_factor", 1.0);
      r.highFreqFactor = positiveOr(*scaling, where, "high_freq_factor", 4.0);
      // The number is checked as a double from 1 to kMaxSize and then truncated, so 8192.7 becomes
      // 8192.
      r.originalMaxPositions = static_cast<int>(numberOr(
          *scaling, where, "original_max_position_embeddings", 8192, 1,
          static_cast<double>(kMaxSize), "a number from 1 to " + std::to_string(kMaxSize)));
      // highFreqFactor must be strictly above lowFreqFactor: the defaults 4 and 1 pass, equal
      // values do not.
      if (r.highFreqFactor <= r.lowFreqFactor) {
        throw LoadError("config.json: inconsistent llama3 rope_scaling");
      }
      c.ropeScaling = r;
    } else if (type != "default") {
      throw LoadError("config.json: unsupported rope scaling \"" + type + "\"");
    }
  }

  // MLX writes "quantization"; some converters write "quantization_config" with the same keys.
  const char* quantKey = config.contains("quantization")          ? "quantization"
                         : config.contains("quantization_config") ? "quantization_config"
                                                                  : nullptr;
  // A null quantization entry means unquantized, like an absent one; any other non-object is an
  // error. When both keys exist, "quantization" is the one used.
  if (quantKey != nullptr && !config[quantKey].is_null() && !config[quantKey].is_object())
    badValue("config.json", quantKey, "an object");
  if (quantKey != nullptr && config[quantKey].is_object()) {
    const auto& q = config[quantKey];
    c.quantization = parseQuantSpec(q, quantKey);
    // Each object member is a per-layer override keyed by layer path and false marks a layer
    // unquantized; plain numbers such as group_size and bits, and true, are skipped.
    for (const auto& [key, value] : q.items()) {
      if (value.is_object()) {
        c.layerQuantization[key] = parseQuantSpec(value, quantKey + std::string(".") + key);
      } else if (value.is_boolean() && !value.get<bool>()) {
        c.layerQuantization[key] = std::nullopt;
      }
    }
  }

  // Ids from both files are united; only when neither gives any do the family defaults apply.
  addEos(config, "config.json", c.eosTokenIds);
  if (generationConfig != nullptr && generationConfig->is_object()) {
    addEos(*generationConfig, "generation_config.json", c.eosTokenIds);
  }
  if (c.eosTokenIds.empty()) {
    c.eosTokenIds = qwen ? std::set<int>{151645, 151643} : std::set<int>{128001, 128008, 128009};
  }
  return c;
}

ModelConfig readModelConfig(const std::filesystem::path& directory) {
  const nlohmann::json config = readJson(directory / "config.json");
  const auto generationPath = directory / "generation_config.json";
  std::error_code error;
  // The error_code overload makes a failing existence check count as no file instead of throwing.
  if (std::filesystem::exists(generationPath, error)) {
    const nlohmann::json generation = readJson(generationPath);
    return parseModelConfig(config, &generation);
  }
  return parseModelConfig(config);
}

}  // namespace penwhisk::runtime
