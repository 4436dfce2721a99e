#include "runtime/tokenizer/SplitRegex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "runtime/tokenizer/TokenizerError.h"

namespace penwhisk::runtime {
namespace {

std::string pcreMessage(int code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

// Long runs of spaces make the split pattern backtrack deeply; the default 32 KiB JIT stack is
// too small for them.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

// Unicode White_Space: what \s means to the Oniguruma engine the reference tokenizers run their
// patterns with. PCRE2's \s also takes U+180E, which would split text differently.
constexpr const char* kWhiteSpace =
    R"(\t\n\x{0B}\f\r\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// Spells out \s (and \S outside a class) as kWhiteSpace; everything else is copied as written.
std::string withReferenceSpaces(const std::string& pattern) {
  std::string out;
  bool inClass = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 's') {
        out += inClass ? std::string(kWhiteSpace) : "[" + std::string(kWhiteSpace) + "]";
      } else if (next == 'S' && !inClass) {
        out += "[^" + std::string(kWhiteSpace) + "]";
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    if (!inClass && c == '[') {
      inClass = true;
      out += c;
      // A ']' right after "[" or "[^" is a literal member, not the end.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^')
        out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']')
        out += pattern[++i];
      continue;
    }
    if (inClass && c == ']')
      inClass = false;
    out += c;
  }
  return out;
}

}  // namespace

SplitRegex::SplitRegex(const std::string& source) {
  const std::string pattern = withReferenceSpaces(source);
  int error = 0;
  PCRE2_SIZE offset = 0;
  m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                         PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (m_code == nullptr) {
    throw TokenizerError("tokenizer.json: split pattern \"" + source +
                         "\" does not compile: " + pcreMessage(error));
  }
  m_matchData = pcre2_match_data_create_from_pattern(m_code, nullptr);
  m_context = pcre2_match_context_create(nullptr);
  if (m_matchData == nullptr || m_context == nullptr) {
    pcre2_match_context_free(m_context);
    pcre2_match_data_free(m_matchData);
    pcre2_code_free(m_code);
    throw TokenizerError("out of memory compiling the split pattern");
  }
  if (pcre2_jit_compile(m_code, PCRE2_JIT_COMPLETE) == 0) {
    m_jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    pcre2_jit_stack_assign(m_context, nullptr, m_jitStack);
  }
}

SplitRegex::~SplitRegex() {
  if (m_jitStack != nullptr)
    pcre2_jit_stack_free(m_jitStack);
  pcre2_match_context_free(m_context);
  pcre2_match_data_free(m_matchData);
  pcre2_code_free(m_code);
}

void SplitRegex::split(std::string_view text, std::vector<std::string_view>& pieces) const {
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::size_t start = 0;  // where the next match may begin
  std::size_t emitted = 0;
  while (start < text.size()) {
    const int rc = pcre2_match(m_code, subject, text.size(), start, PCRE2_NO_UTF_CHECK, m_matchData,
                               m_context);
    if (rc == PCRE2_ERROR_NOMATCH)
      break;
    if (rc < 0)
      throw TokenizerError("pre-tokenizer pattern failed: " + pcreMessage(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_matchData);
    const std::size_t begin = ovector[0];
    const std::size_t end = ovector[1];
    if (end == begin) {
      // An empty match: step over one whole character and search again.
      start = begin + 1;
      while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        ++start;
      }
      continue;
    }
    if (begin > emitted)
      pieces.push_back(text.substr(emitted, begin - emitted));
    pieces.push_back(text.substr(begin, end - begin));
    emitted = end;
    start = end;
  }
  if (emitted < text.size())
    pieces.push_back(text.substr(emitted));
}

}  // namespace penwhisk::runtime
