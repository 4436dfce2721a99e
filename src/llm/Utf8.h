#pragma once

#include <string>
#include <string_view>

namespace penwhisk {

/// `bytes` as UTF-8 text: each maximal invalid subsequence becomes U+FFFD, as the platform's
/// lossy decoding does. Valid input comes back unchanged.
std::string toValidUtf8(std::string_view bytes);

/// Whether `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace penwhisk
