#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace penwhisk {

/// `text` with every key in it replaced by "[redacted]": each of `secrets` (the keys a request
/// carried, when at least `kMinSecretBytes` long), every word that looks like a key (a run of 20
/// or more letters, digits, "-" and "_" holding a digit) and the value of a "key=" query item.
/// Servers may quote a key back in what they say, and what they say is shown and logged.
std::string withoutKeys(std::string_view text, const std::vector<std::string>& secrets = {});

/// Shorter secrets are not searched for: they would match ordinary words.
constexpr std::size_t kMinSecretBytes = 8;

}  // namespace penwhisk
