// Reading safetensors files and model folders, and refusing malformed ones.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "TinyModel.h"
#include "runtime/model/Generate.h"
#include "runtime/model/LoadError.h"
#include "runtime/model/Model.h"
#include "runtime/model/ModelConfig.h"
#include "runtime/model/Safetensors.h"

namespace penwhisk::runtime {
namespace {

using testing::RawTensor;
using testing::TempDir;

// Writes header text and data bytes with the given header length field.
void writeRaw(const std::filesystem::path& path, const std::string& header, const std::string& data,
              uint64_t lengthField) {
  // The header length goes first as eight bytes, least significant first. For example, a
  // lengthField of 300 becomes 0x2c, 0x01 and six zero bytes. Because the field is a separate
  // argument, a test can make it disagree with the header that follows.
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 8; ++i) {
    out.put(static_cast<char>((lengthField >> (8 * i)) & 0xff));
  }
  // Header text and data bytes follow with nothing between them, so the data begins exactly
  // header.size() bytes after the length field.
  out << header << data;
}

// The file holds five tensors and is written with metadata, and the reader must report exactly
// five. So the metadata must not show up as a tensor, and the tensor of zero elements must still
// be listed.
TEST(Safetensors, ReadsEveryDtypeAndIgnoresMetadata) {
  TempDir dir;
  // 65504 is the largest finite half. 1e-7 lies below the normal half range, so f16 holds it as a
  // subnormal a few 1e-8 off, which the absolute 1e-7 term of the f16 tolerance covers. bf16 keeps
  // eight significant bits, so the 1e-2 relative tolerance holds.
  const std::vector<float> values = {1.5f, -2.25f, 0.0f, 65504.0f, 1e-7f, -0.5f};
  std::map<std::string, RawTensor> tensors = {
      {"f32", testing::floatTensor(values, {2, 3}, DType::f32)},
      {"f16", testing::floatTensor(values, {3, 2}, DType::f16)},
      {"bf16", testing::floatTensor(values, {6}, DType::bf16)},
      {"u32", RawTensor{"U32", {2}, {1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}}},
      {"empty", RawTensor{"F32", {0, 4}, {}}},
  };
  testing::writeSafetensors(dir.path() / "a.safetensors", tensors, {{"format", "mlx"}});
  SafetensorsFile file(dir.path() / "a.safetensors");
  ASSERT_EQ(file.tensors().size(), 5u);
  // All three float tensors hold six elements in different shapes, so at(i) indexes the flat data
  // whatever the shape.
  const auto& t = file.tensors();
  EXPECT_EQ(t.at("f32").shape, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(t.at("f16").dtype, DType::f16);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(t.at("f32").at(i), values[i]);
    EXPECT_NEAR(t.at("f16").at(i), values[i], std::fabs(values[i]) * 1e-3 + 1e-7);
    EXPECT_NEAR(t.at("bf16").at(i), values[i], std::fabs(values[i]) * 1e-2);
  }
  // The U32 bytes are little-endian: 1,0,0,0 is 1 and four 0xff bytes are 4294967295.
  EXPECT_EQ(t.at("u32").at(0), 1.0f);
  // 4294967295 has no exact float, so both the converted value and this literal round to
  // 4294967296.0f and compare equal.
  EXPECT_EQ(t.at("u32").at(1), 4294967295.0f);
  EXPECT_EQ(t.at("empty").numel(), 0);
}

struct Malformed {
  const char* name;
  std::string header;
  std::string data;
  // Zero means the field tells the truth. The 1000 of the first case makes the header appear to
  // run past the end of the file.
  int64_t lengthDelta;  // added to the true header length
  const char* message;  // part of the expected error
};

TEST(Safetensors, RefusesMalformedFiles) {
  const std::string eightBytes(8, '\x01');
  // Each case breaks one rule while the rest stays valid. Offsets [0,16] ask for 16 of the 8 data
  // bytes. [8,4] ends before it starts, under a shape of zero elements. Shape [3] of F32 needs 12
  // bytes where the offsets give 8. 2^32 * 2^32 * 16 elements overflow 64 bits.
  const std::vector<Malformed> cases = {
      {"header past end", R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", eightBytes,
       1000, "runs past the end"},
      {"offsets past data", R"({"a":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})",
       eightBytes, 0, "outside"},
      {"reversed offsets", R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[8,4]}})", eightBytes,
       0, "outside"},
      {"shape vs bytes", R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", eightBytes, 0,
       "shape needs 12 bytes"},
      {"unknown dtype", R"({"a":{"dtype":"I64","shape":[1],"data_offsets":[0,8]}})", eightBytes, 0,
       "unsupported dtype"},
      {"negative dim", R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", eightBytes, 0,
       "negative"},
      {"overflowing shape",
       R"({"a":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,8]}})",
       eightBytes, 0, "too large"},
      {"not json", R"({"a":)", eightBytes, 0, "not valid JSON"},
      {"not an object", R"([1,2])", eightBytes, 0, "not a JSON object"},
      {"missing offsets", R"({"a":{"dtype":"F32","shape":[2]}})", eightBytes, 0, "data_offsets"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.path() / "bad.safetensors";
    // With lengthDelta 0 the field equals the header's true length, so only the header content is
    // at fault.
    writeRaw(path, c.header, c.data, c.header.size() + c.lengthDelta);
    try {
      SafetensorsFile file(path);
      // A file that loads is recorded as a failure, and the loop goes on to the next case. Only
      // LoadError is caught, so any other exception ends the test as a failure.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
  // Shorter than the length field itself.
  const auto tiny = dir.path() / "tiny.safetensors";
  // Three bytes are fewer than the eight of the length field.
  std::ofstream(tiny) << "abc";
  EXPECT_THROW(SafetensorsFile{tiny}, LoadError);
  EXPECT_THROW(SafetensorsFile{dir.path() / "absent.safetensors"}, LoadError);
}

TEST(ModelFolder, ReadsShardedWeightsThroughTheIndex) {
  TempDir dir;
  testing::TinySpec shape;
  shape.shard = true;
  testing::writeTinyModel(dir.path(), shape);
  WeightStore store(dir.path());
  // With shard set, the tiny model's weights are spread over files named by the index. A name from
  // a later layer and the embedding must both be found through it.
  EXPECT_NE(store.find("model.layers.1.mlp.up_proj.scales"), nullptr);
  EXPECT_NE(store.find("model.embed_tokens.weight"), nullptr);
  // find reports an absent name as nullptr, while require turns the same absence into a LoadError.
  EXPECT_EQ(store.find("nothing"), nullptr);
  EXPECT_THROW(store.require("nothing"), LoadError);
}

// Edits a valid tiny model, then expects loadModel to refuse it with a message.
struct Broken {
  const char* name;
  std::function<void(const std::filesystem::path&)> edit;
  const char* message;
};

// The whole file is parsed, changed and written back compact, so the loader sees only the edited
// keys differ.
void editConfig(const std::filesystem::path& dir,
                const std::function<void(nlohmann::json&)>& change) {
  nlohmann::json config = nlohmann::json::parse(std::ifstream(dir / "config.json"));
  change(config);
  std::ofstream(dir / "config.json") << config.dump();
}

// Each case breaks a fresh tiny model folder; loading it must throw a LoadError naming the fault.
void expectRefused(const std::vector<Broken>& cases) {
  for (const auto& c : cases) {
    // Each case starts from its own fresh folder, so one case's edit never leaks into the next.
    TempDir dir;
    testing::writeTinyModel(dir.path(), testing::TinySpec{});
    c.edit(dir.path());
    try {
      loadModel(dir.path());
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

TEST(ModelFolder, RefusesBrokenModelsWithAClearError) {
  // hidden_size 192 no longer matches the stored weight shapes. With three layers, layer 2 is the
  // first whose weights are absent. Three key-value heads do not divide the query heads of the
  // tiny model.
  const std::vector<Broken> cases = {
      {"unsupported type",
       [](const auto& d) { editConfig(d, [](auto& c) { c["model_type"] = "mistral"; }); },
       "unsupported model type \"mistral\""},
      {"8 bits",
       [](const auto& d) { editConfig(d, [](auto& c) { c["quantization"]["bits"] = 8; }); },
       "only 4-bit"},
      {"wrong hidden size",
       [](const auto& d) { editConfig(d, [](auto& c) { c["hidden_size"] = 192; }); }, "shape"},
      {"missing layer",
       [](const auto& d) { editConfig(d, [](auto& c) { c["num_hidden_layers"] = 3; }); },
       "missing weight \"model.layers.2."},
      {"heads do not divide",
       [](const auto& d) { editConfig(d, [](auto& c) { c["num_key_value_heads"] = 3; }); },
       "multiple"},
      {"no config", [](const auto& d) { std::filesystem::remove(d / "config.json"); },
       "config.json"},
      {"no weights", [](const auto& d) { std::filesystem::remove(d / "model.safetensors"); },
       "no weights"},
      {"shard outside the folder",
       [](const auto& d) {
         // The index maps a tensor to a path that leaves the folder, and that is refused by its
         // name alone.
         std::ofstream(d / "model.safetensors.index.json")
             << R"({"weight_map":{"model.norm.weight":"../model.safetensors"}})";
       },
       "not a plain file name"},
      {"unknown rope scaling",
       [](const auto& d) {
         editConfig(d, [](auto& c) { c["rope_scaling"] = {{"rope_type", "yarn"}}; });
       },
       "unsupported rope scaling"},
  };
  expectRefused(cases);
}

// Each file is bounded to what a real one needs before it is read: a JSON document costs many
// times its size in memory.
TEST(ModelFolder, RefusesFilesLargerThanTheirKindNeeds) {
  // Appends size spaces, so the file ends up at its former length plus size bytes.
  const auto padded = [](const std::filesystem::path& file, uint64_t size) {
    std::ofstream(file, std::ios::app) << std::string(size, ' ');
  };
  // A header length field of 54 MB with the bytes behind it, in a sparse file.
  const auto hugeHeader = [](const std::filesystem::path& d) {
    // The length field claims 54,000,000 header bytes. The resize makes those bytes really
    // present, so only the limit of 4194304 can cause the refusal, not a short file.
    writeRaw(d / "model.safetensors", "{}", "", 54'000'000);
    std::filesystem::resize_file(d / "model.safetensors", 8 + 54'000'000);
  };
  const std::vector<Broken> cases = {
      {"config.json", [&](const auto& d) { padded(d / "config.json", 1u << 20); },
       "more than the 1048576 it may have"},
      {"generation_config.json",
       [&](const auto& d) {
         std::ofstream(d / "generation_config.json") << "{}";
         // The "{}" gives 2 bytes, and 2 + 1048576 = 1048578, the count the message names. The
         // index works the same way: 2 + 4194304 = 4194306.
         padded(d / "generation_config.json", 1u << 20);
       },
       "generation_config.json has 1048578 bytes, more than the 1048576 it may have"},
      {"weight index",
       [&](const auto& d) {
         std::ofstream(d / "model.safetensors.index.json") << "{}";
         padded(d / "model.safetensors.index.json", 4u << 20);
       },
       "model.safetensors.index.json has 4194306 bytes, more than the 4194304 it may have"},
      {"safetensors header", hugeHeader,
       "model.safetensors: header length 54000000 is larger than 4194304 bytes"},
  };
  expectRefused(cases);
}

// The weights are read in at load: a download that replaces or truncates the file while the
// model is in use (a mapped file would fault with SIGBUS) leaves the loaded model as it was.
TEST(ModelFolder, LoadedWeightsOutliveChangesToTheFile) {
  TempDir dir;
  testing::writeTinyModel(dir.path(), testing::TinySpec{});
  const auto model = loadModel(dir.path());
  const std::vector<int> tokens = {3, 1, 4, 1, 5};
  std::vector<float> before(model->config().vocabSize), after(before.size());
  model->forward(tokens.data(), static_cast<int>(tokens.size()), before.data());
  // The file is emptied, rewritten as a different model (seed 7) and then cut to 100 bytes. This
  // covers both truncation and replacement while the model stays loaded.
  std::filesystem::resize_file(dir.path() / "model.safetensors", 0);
  testing::TinySpec other;
  other.seed = 7;
  testing::writeTinyModel(dir.path(), other);
  std::filesystem::resize_file(dir.path() / "model.safetensors", 100);
  // Clears what the first forward call left behind, so both calls start from the same state.
  // Without this, the logits could differ for that reason alone.
  model->resetCache();
  model->forward(tokens.data(), static_cast<int>(tokens.size()), after.data());
  // Equal logits show that nothing was read from the changed file after loadModel returned.
  EXPECT_EQ(before, after);
}

TEST(ModelConfigParsing, EndOfSequenceIdsFromConfigOrFamilyDefaults) {
  const nlohmann::json base = {{"model_type", "llama"},   {"hidden_size", 64},
                               {"num_hidden_layers", 1},  {"num_attention_heads", 2},
                               {"intermediate_size", 64}, {"vocab_size", 10}};
  // Without eos_token_id, llama gets its family's three ids.
  EXPECT_EQ(parseModelConfig(base).eosTokenIds, (std::set<int>{128001, 128008, 128009}));
  nlohmann::json qwen = base;
  qwen["model_type"] = "qwen2";
  const ModelConfig q = parseModelConfig(qwen);
  // qwen2 brings its own end ids, epsilon, rope theta and attention bias.
  EXPECT_EQ(q.eosTokenIds, (std::set<int>{151643, 151645}));
  EXPECT_FLOAT_EQ(q.rmsNormEps, 1e-6f);
  EXPECT_FLOAT_EQ(q.ropeTheta, 1e6f);
  EXPECT_TRUE(q.attentionBias);
  nlohmann::json single = base;
  single["eos_token_id"] = 7;
  // An explicit id replaces the family defaults rather than adding to them.
  EXPECT_EQ(parseModelConfig(single).eosTokenIds, (std::set<int>{7}));
  const nlohmann::json generation = {{"eos_token_id", {3, 4}}};
  // The generation config's ids are added to the config's: {3,4} with 7 gives {3,4,7}.
  EXPECT_EQ(parseModelConfig(single, &generation).eosTokenIds, (std::set<int>{3, 4, 7}));
}

// A model repository supplies config.json: values out of range or of the wrong type end in a
// LoadError that names the key, never in undefined behaviour or a JSON library exception.
TEST(ModelConfigParsing, OutOfRangeOrMistypedValuesNameTheKey) {
  const nlohmann::json base = {{"model_type", "llama"},   {"hidden_size", 64},
                               {"num_hidden_layers", 1},  {"num_attention_heads", 2},
                               {"intermediate_size", 64}, {"vocab_size", 10}};
  const nlohmann::json llama3Scaling = {{"rope_type", "llama3"},
                                        {"factor", 32.0},
                                        {"low_freq_factor", 1.0},
                                        {"high_freq_factor", 4.0},
                                        {"original_max_position_embeddings", 8192}};
  const auto scaling = [&](const char* key, const nlohmann::json& value) {
    nlohmann::json s = llama3Scaling;
    s[key] = value;
    return s;
  };
  // 2^64 - 1 fits uint64 but not int64.
  const uint64_t beyondInt64 = 18446744073709551615u;
  struct Case {
    const char* key;
    nlohmann::json value;
    const char* message;
  };
  // A value can fail for range as well as type. A factor of 1e39 is positive but beyond the float
  // maximum of about 3.4e38. 2^31 passes int32's largest value by one. 1e30 positions exceed any
  // integer count.
  const Case cases[] = {
      {"rope_scaling", scaling("original_max_position_embeddings", 1e30),
       "\"rope_scaling.original_max_position_embeddings\" must be a number from 1"},
      {"rope_scaling", scaling("factor", 1e39), "\"rope_scaling.factor\" must be a positive"},
      {"rope_scaling", scaling("low_freq_factor", "1"), "\"rope_scaling.low_freq_factor\""},
      {"rope_scaling", {1}, "\"rope_scaling\" must be an object"},
      {"rope_scaling", {{"rope_type", 5}}, "\"rope_scaling.rope_type\" must be a string"},
      {"tie_word_embeddings", 1, "\"tie_word_embeddings\" must be true or false"},
      {"attention_bias", "no", "\"attention_bias\" must be true or false"},
      {"rms_norm_eps", 1e300, "\"rms_norm_eps\" must be a positive number"},
      {"rms_norm_eps", "1e-5", "\"rms_norm_eps\" must be a positive number"},
      {"rope_theta", -1, "\"rope_theta\" must be a positive number"},
      {"hidden_size", beyondInt64, "\"hidden_size\" must be a positive integer"},
      {"hidden_size", 64.5, "\"hidden_size\" must be a positive integer"},
      {"num_key_value_heads", 0, "\"num_key_value_heads\" must be a positive integer"},
      {"num_hidden_layers", 1 << 20, "\"num_hidden_layers\" must be a positive integer up to"},
      {"head_dim", 1 << 24, "\"head_dim\" must be at most"},
      {"eos_token_id", int64_t{1} << 31, "\"eos_token_id\" must be a token id"},
      {"eos_token_id", {1, "2"}, "\"eos_token_id\" must be a token id"},
      {"quantization", 4, "\"quantization\" must be an object"},
      // 2^32 + 64 once passed as a group size of 64.
      {"quantization", {{"group_size", 4294967360}, {"bits", 4}}, "integer group_size and bits"},
  };
  for (const Case& c : cases) {
    nlohmann::json config = base;
    // This replaces or adds the one key under test, and every other key stays as in base.
    config[c.key] = c.value;
    SCOPED_TRACE(config.dump());
    try {
      (void)parseModelConfig(config);
      ADD_FAILURE() << "accepted";
    } catch (const LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a LoadError: " << e.what();
    }
  }

  const nlohmann::json generation = {{"eos_token_id", -1}};
  // A negative id in the generation config is refused too.
  EXPECT_THROW((void)parseModelConfig(base, &generation), LoadError);
  // What real configs write is still read: nulls count as absent, integral numbers as numbers.
  nlohmann::json real = base;
  // 8192.0 is a float with an integral value, and it is accepted as the integer 8192.
  real["rope_scaling"] = scaling("original_max_position_embeddings", 8192.0);
  real["head_dim"] = nullptr;
  real["eos_token_id"] = nullptr;
  const ModelConfig c = parseModelConfig(real);
  EXPECT_EQ(c.ropeScaling->originalMaxPositions, 8192);
  EXPECT_FLOAT_EQ(c.ropeScaling->factor, 32.0f);
  // With head_dim null, it is derived as hidden_size / num_attention_heads = 64 / 2 = 32.
  EXPECT_EQ(c.headDim, 32);
}

TEST(ModelConfigParsing, PerLayerQuantizationOverrides) {
  nlohmann::json config = {{"model_type", "llama"},   {"hidden_size", 64},
                           {"num_hidden_layers", 1},  {"num_attention_heads", 2},
                           {"intermediate_size", 64}, {"vocab_size", 10}};
  config["quantization_config"] = {
      {"group_size", 64},
      {"bits", 4},
      {"lm_head", false},
      {"model.layers.0.mlp.down_proj", {{"group_size", 32}, {"bits", 4}}}};
  const ModelConfig c = parseModelConfig(config);
  EXPECT_EQ(c.quantizationFor("model.layers.0.self_attn.q_proj")->groupSize, 64);
  EXPECT_EQ(c.quantizationFor("model.layers.0.mlp.down_proj")->groupSize, 32);
  // An empty optional means the weight is read as not quantized.
  EXPECT_FALSE(c.quantizationFor("lm_head").has_value());
}

}  // namespace
}  // namespace penwhisk::runtime
