// config.json and generation_config.json of a model repository: any value out of range or of the
// wrong type is a LoadError (never another exception or undefined behaviour), and an accepted
// config describes a shape the runtime's arithmetic can hold.
#include <nlohmann/json.hpp>

#include <string>

#include "FuzzSupport.h"
#include "base/BoundedJson.h"
#include "runtime/model/LoadError.h"
#include "runtime/model/ModelConfig.h"

using penwhisk::runtime::LoadError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // config.json, then generation_config.json after the first NUL byte, read as the model folder
  // reads them.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = text.find('\0');
  const auto config = penwhisk::boundedJson::read(text.substr(0, cut));
  if (!config)
    return 0;
  nlohmann::json generation;
  if (cut != std::string_view::npos) {
    auto reading = penwhisk::boundedJson::read(text.substr(cut + 1));
    if (!reading)
      return 0;
    generation = std::move(reading.value);
  }
  try {
    const auto c = penwhisk::runtime::parseModelConfig(
        config.value, cut != std::string_view::npos ? &generation : nullptr);
    FUZZ_CHECK(c.hiddenSize > 0 && c.numLayers > 0 && c.numHeads > 0 && c.numKvHeads > 0);
    FUZZ_CHECK(c.intermediateSize > 0 && c.vocabSize > 0 && c.headDim > 0 && c.headDim % 2 == 0);
    FUZZ_CHECK(c.numHeads % c.numKvHeads == 0);
    FUZZ_CHECK(std::int64_t{c.numHeads} * c.headDim <= (std::int64_t{1} << 24));
    FUZZ_CHECK(c.rmsNormEps > 0 && c.ropeTheta > 0);
    FUZZ_CHECK(!c.eosTokenIds.empty() && *c.eosTokenIds.begin() >= 0);
    if (c.ropeScaling) {
      FUZZ_CHECK(c.ropeScaling->factor > 0 && c.ropeScaling->originalMaxPositions > 0);
      FUZZ_CHECK(c.ropeScaling->highFreqFactor > c.ropeScaling->lowFreqFactor);
    }
  } catch (const LoadError&) {
  }
  return 0;
}
