#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "runtime/tokenizer/Tokenizer.h"

namespace penwhisk::runtime::testing {

/// Folder of an unpacked real tokenizer ("llama3" or "qwen2").
std::filesystem::path familyDir(const std::string& family);

/// The tokenizer of a family, loaded once per test process.
Tokenizer& tokenizerFor(const std::string& family);

/// golden.json or golden_chat.json.
nlohmann::json golden(const std::string& file);

}  // namespace penwhisk::runtime::testing
