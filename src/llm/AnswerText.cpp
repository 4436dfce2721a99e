#include "llm/AnswerText.h"

#include "llm/Utf8.h"

namespace penwhisk {
namespace {

bool isKeptControl(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// C0 controls but the kept ones, DEL, and the lead byte of a C1 control (U+0080 to U+009F are
// C2 80 to C2 9F).
bool startsDroppedControl(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if ((c < 0x20 && !isKeptControl(c)) || c == 0x7F) {
    return true;
  }
  return c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

}  // namespace

std::string answerText(std::string_view piece) {
  std::string text = toValidUtf8(piece);
  std::size_t at = 0;
  while (at < text.size() && !startsDroppedControl(text, at)) {
    ++at;
  }
  if (at == text.size()) {
    return text;
  }
  std::string out(text, 0, at);
  while (at < text.size()) {
    if (!startsDroppedControl(text, at)) {
      out += text[at++];
    } else {
      at += static_cast<unsigned char>(text[at]) == 0xC2 ? 2 : 1;
    }
  }
  return out;
}

}  // namespace penwhisk
