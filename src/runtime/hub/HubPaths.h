#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace penwhisk::runtime {

/// The public model-hosting service.
inline constexpr std::string_view kDefaultHubEndpoint = "https://huggingface.co";

/// HF_ENDPOINT when set (trailing slashes removed), otherwise the public service.
std::string hubEndpointFromEnvironment();

/// The user's documents folder: $XDG_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR of
/// $XDG_CONFIG_HOME/user-dirs.dirs (what xdg-user-dir reads; a "$HOME/..." value that climbs out
/// of $HOME is ignored), else ~/Documents.
std::filesystem::path documentsDirectory();

/// Whether a repository id ("owner/name" or "name") is safe to use as a relative folder and in a
/// URL: one or two segments of letters, digits, '-', '_' and '.', none "." or holding "..".
bool isValidRepoId(std::string_view repo);

/// Whether a file name given by the server stays inside the repository folder: relative,
/// '/'-separated, no empty, "." or ".." segment, no backslash or control character.
bool isSafeRepoFilePath(std::string_view path);

/// Percent-encodes everything but unreserved characters; '/' is kept when keepSlash.
std::string percentEncode(std::string_view text, bool keepSlash);

/// Whether path matches a shell pattern ('*' and '?', '*' also across '/').
bool matchesGlob(std::string_view pattern, std::string_view path);

}  // namespace penwhisk::runtime
