#include "execution/FailureCause.h"

#include <cctype>
#include <string_view>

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

}  // namespace

std::string withoutKeys(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (!isKeyCharacter(text[at])) {
      out += text[at++];
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && isKeyCharacter(text[end])) {
      ++end;
    }
    const std::string_view word(text.data() + at, end - at);
    const bool keyItem = out.ends_with(kKeyItem) && !word.empty();
    out += keyItem || looksLikeKey(word) ? kRedacted : word;
    at = end;
  }
  return out;
}

std::string failureCause(const ProviderError& error) {
  std::string message = error.description();
  if (const auto& llm = error.llmError(); llm && !llm->message().empty()) {
    message = llm->message();
  }
  return withoutKeys(message) + " (" + error.domain() + " " + std::to_string(error.code()) + ")";
}

}  // namespace penwhisk
