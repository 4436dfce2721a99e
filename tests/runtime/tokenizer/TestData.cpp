/*
 * Finds the real tokenizer folders and golden files from paths fixed at build time, and keeps each
 * loaded tokenizer for reuse.
 */
#include "TestData.h"

#include <fstream>
#include <map>
#include <memory>

namespace penwhisk::runtime::testing {

std::filesystem::path familyDir(const std::string& family) {
  return std::filesystem::path(PENWHISK_TOKENIZER_DATA) / family;
}

Tokenizer& tokenizerFor(const std::string& family) {
  static std::map<std::string, std::unique_ptr<Tokenizer>> loaded;
  // operator[] inserts an empty pointer for a family not seen before, so the first call loads it
  // and later calls reuse it.
  auto& slot = loaded[family];
  if (!slot)
    slot = std::make_unique<Tokenizer>(Tokenizer::fromDirectory(familyDir(family)));
  return *slot;
}

nlohmann::json golden(const std::string& file) {
  std::ifstream in(std::filesystem::path(PENWHISK_TOKENIZER_GOLDEN) / file);
  return nlohmann::json::parse(in);
}

}  // namespace penwhisk::runtime::testing
