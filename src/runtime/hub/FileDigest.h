#pragma once

#include <filesystem>
#include <string>

namespace penwhisk::runtime {

/// The SHA-256 of a file's contents as 64 lowercase hex digits. Throws HubError when the file
/// cannot be read.
std::string sha256OfFile(const std::filesystem::path& path);

}  // namespace penwhisk::runtime
