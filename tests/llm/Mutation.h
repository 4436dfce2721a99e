#pragma once

#include <random>
#include <string>
#include <string_view>

namespace penwhisk::test {

/// `text` with one to three bytes replaced, inserted or removed, drawn from `alphabet`: near
/// misses of a valid payload for comparing a fast reader with the full library.
inline std::string mutated(std::string text, std::string_view alphabet, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 3);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = random() % text.size();
    const char c = alphabet[random() % alphabet.size()];
    switch (random() % 3) {
      case 0:
        text[at] = c;
        break;
      case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
        break;
      default:
        text.erase(at, 1);
        break;
    }
  }
  return text;
}

}  // namespace penwhisk::test
