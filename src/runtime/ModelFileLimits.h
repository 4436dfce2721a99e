#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

/// How large each file of a model folder may be. The files come from a model-hosting service,
/// and a JSON file read into memory costs many times its size, so each is bounded to what a real
/// one needs, with ample room: before it is downloaded and again before it is read.
namespace penwhisk::runtime::modelFileLimits {

constexpr uint64_t kMiB = uint64_t{1} << 20;

/// config.json and generation_config.json: a few kilobytes in real models.
constexpr uint64_t kConfigBytes = 1 * kMiB;
/// tokenizer.json: 7-17 MB for vocabularies of 128k-256k tokens.
constexpr uint64_t kTokenizerBytes = 32 * kMiB;
/// tokenizer_config.json and chat_template.jinja: tens of kilobytes.
constexpr uint64_t kTokenizerConfigBytes = 4 * kMiB;
/// model.safetensors.index.json: about 60 bytes per tensor.
constexpr uint64_t kWeightIndexBytes = 4 * kMiB;
/// The JSON header inside a .safetensors file: about 150 bytes per tensor.
constexpr uint64_t kSafetensorsHeaderBytes = 4 * kMiB;
/// A .safetensors file: shards are cut at about 5 GB.
constexpr uint64_t kWeightsFileBytes = 16 * 1024 * kMiB;
/// Any other file a download fetches (small JSON files nothing reads).
constexpr uint64_t kOtherFileBytes = 4 * kMiB;

/// The bound of a file of a model folder, by its path in the repository.
constexpr uint64_t maxBytesOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "config.json" || name == "generation_config.json") {
    return kConfigBytes;
  }
  if (name == "tokenizer.json") {
    return kTokenizerBytes;
  }
  if (name == "tokenizer_config.json" || name == "chat_template.jinja") {
    return kTokenizerConfigBytes;
  }
  if (name.ends_with(".safetensors.index.json")) {
    return kWeightIndexBytes;
  }
  if (name.ends_with(".safetensors")) {
    return kWeightsFileBytes;
  }
  return kOtherFileBytes;
}

/// Why the file at path is too large to read ("config.json has 2000000 bytes, more than the
/// 1048576 it may have"), or nothing when it is within the bound of its name (or cannot be sized,
/// which the read that follows reports).
inline std::optional<std::string> tooLarge(const std::filesystem::path& path) {
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  const uint64_t limit = maxBytesOf(path.filename().string());
  if (error || size <= limit) {
    return std::nullopt;
  }
  return path.filename().string() + " has " + std::to_string(size) + " bytes, more than the " +
         std::to_string(limit) + " it may have";
}

}  // namespace penwhisk::runtime::modelFileLimits
