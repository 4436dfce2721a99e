#include "runtime/model/ModelConfig.h"

#include <fstream>

#include "runtime/model/LoadError.h"

namespace penwhisk::runtime {

namespace {

int requireInt(const nlohmann::json& config, const char* key) {
  if (!config.contains(key) || !config[key].is_number_integer() ||
      config[key].get<int64_t>() <= 0 || config[key].get<int64_t>() > (1 << 24)) {
    throw LoadError(std::string("config.json: \"") + key + "\" must be a positive integer");
  }
  return config[key].get<int>();
}

float numberOr(const nlohmann::json& config, const char* key, float fallback) {
  if (config.contains(key) && config[key].is_number()) {
    return config[key].get<float>();
  }
  return fallback;
}

QuantSpec parseQuantSpec(const nlohmann::json& entry, const std::string& where) {
  QuantSpec quant;
  if (!entry.contains("group_size") || !entry["group_size"].is_number_integer() ||
      !entry.contains("bits") || !entry["bits"].is_number_integer()) {
    throw LoadError("config.json: " + where + " needs integer group_size and bits");
  }
  quant.groupSize = entry["group_size"].get<int>();
  quant.bits = entry["bits"].get<int>();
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

void addEos(const nlohmann::json& source, std::set<int>& ids) {
  if (!source.contains("eos_token_id")) {
    return;
  }
  const auto& value = source["eos_token_id"];
  if (value.is_number_integer()) {
    ids.insert(value.get<int>());
  } else if (value.is_array()) {
    for (const auto& id : value) {
      if (id.is_number_integer()) {
        ids.insert(id.get<int>());
      }
    }
  }
}

nlohmann::json readJson(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) {
    throw LoadError(path.string() + ": cannot open");
  }
  try {
    return nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw LoadError(path.filename().string() + ": not valid JSON (" + e.what() + ")");
  }
}

}  // namespace

std::optional<QuantSpec> ModelConfig::quantizationFor(const std::string& layerPath) const {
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
  c.numLayers = requireInt(config, "num_hidden_layers");
  c.numHeads = requireInt(config, "num_attention_heads");
  c.numKvHeads = config.contains("num_key_value_heads") ? requireInt(config, "num_key_value_heads")
                                                        : c.numHeads;
  c.intermediateSize = requireInt(config, "intermediate_size");
  c.vocabSize = requireInt(config, "vocab_size");
  c.headDim = config.contains("head_dim") && !config["head_dim"].is_null()
                  ? requireInt(config, "head_dim")
                  : c.hiddenSize / c.numHeads;
  if (c.numHeads % c.numKvHeads != 0) {
    throw LoadError("config.json: num_attention_heads is not a multiple of num_key_value_heads");
  }
  if (c.headDim % 2 != 0) {
    throw LoadError("config.json: head dimension must be even for rotary embeddings");
  }
  c.rmsNormEps = numberOr(config, "rms_norm_eps", qwen ? 1e-6f : 1e-5f);
  c.ropeTheta = numberOr(config, "rope_theta", qwen ? 1000000.0f : 10000.0f);
  c.tieWordEmbeddings = config.value("tie_word_embeddings", true);
  c.attentionBias = qwen || config.value("attention_bias", false);

  if (config.contains("rope_scaling") && !config["rope_scaling"].is_null()) {
    const auto& scaling = config["rope_scaling"];
    const std::string type = scaling.value("rope_type", scaling.value("type", std::string()));
    if (type == "llama3") {
      RopeScaling r;
      r.factor = numberOr(scaling, "factor", 1.0f);
      r.lowFreqFactor = numberOr(scaling, "low_freq_factor", 1.0f);
      r.highFreqFactor = numberOr(scaling, "high_freq_factor", 4.0f);
      r.originalMaxPositions =
          static_cast<int>(numberOr(scaling, "original_max_position_embeddings", 8192.0f));
      if (r.factor <= 0.0f || r.highFreqFactor <= r.lowFreqFactor || r.originalMaxPositions <= 0) {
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
  if (quantKey != nullptr && config[quantKey].is_object()) {
    const auto& q = config[quantKey];
    c.quantization = parseQuantSpec(q, quantKey);
    for (const auto& [key, value] : q.items()) {
      if (value.is_object()) {
        c.layerQuantization[key] = parseQuantSpec(value, quantKey + std::string(".") + key);
      } else if (value.is_boolean() && !value.get<bool>()) {
        c.layerQuantization[key] = std::nullopt;
      }
    }
  }

  addEos(config, c.eosTokenIds);
  if (generationConfig != nullptr && generationConfig->is_object()) {
    addEos(*generationConfig, c.eosTokenIds);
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
  if (std::filesystem::exists(generationPath, error)) {
    const nlohmann::json generation = readJson(generationPath);
    return parseModelConfig(config, &generation);
  }
  return parseModelConfig(config);
}

}  // namespace penwhisk::runtime
