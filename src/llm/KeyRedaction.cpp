/*
 * Removes keys from text in two passes. withoutSecrets first replaces each listed secret of at
 * least kMinSecretBytes with "[redacted]". withoutKeys then walks the result word by word, where a
 * word is a maximal run of letters, digits, "-" and "_". It replaces any word of 20 or more
 * characters that holds a digit, and any word directly after "key=", and copies every other
 * character unchanged.
 */
#include "llm/KeyRedaction.h"

#include <cctype>

namespace penwhisk {
namespace {

constexpr std::size_t kKeyishLength = 20;
constexpr std::string_view kRedacted = "[redacted]";
constexpr std::string_view kKeyItem = "key=";

bool isKeyCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

bool looksLikeKey(std::string_view word) {
  if (word.size() < kKeyishLength) {
    return false;
  }
  for (const char c : word) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      return true;
    }
  }
  return false;
}

std::string withoutSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const std::string& secret : secrets) {
    if (secret.size() < kMinSecretBytes) {
      continue;
    }
    for (auto at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + kRedacted.size())) {
      out.replace(at, secret.size(), kRedacted);
    }
  }
  return out;
}

}  // namespace

std::string withoutKeys(std::string_view text, const std::vector<std::string>& secrets) {
  const std::string plain = withoutSecrets(text, secrets);
  std::string out;
  out.reserve(plain.size());
  std::size_t at = 0;
  while (at < plain.size()) {
    if (!isKeyCharacter(plain[at])) {
      out += plain[at++];
      continue;
    }
    std::size_t end = at;
    while (end < plain.size() && isKeyCharacter(plain[end])) {
      ++end;
    }
    const std::string_view word(plain.data() + at, end - at);
    const bool keyItem = out.ends_with(kKeyItem) && !word.empty();
    out += keyItem || looksLikeKey(word) ? kRedacted : word;
    at = end;
  }
  return out;
}

}  // namespace penwhisk
