#pragma once

#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace penwhisk::runtime {

/// A pre-tokenizer split pattern compiled with PCRE2 (UTF and Unicode properties, JIT where the
/// platform has it). Not thread-safe: one match at a time per object.
class SplitRegex final {
 public:
  /// Throws TokenizerError when the pattern does not compile.
  explicit SplitRegex(const std::string& pattern);
  ~SplitRegex();
  SplitRegex(const SplitRegex&) = delete;
  SplitRegex& operator=(const SplitRegex&) = delete;

  /// Splits well-formed UTF-8 text into the matches and the gaps between them, in order
  /// ("Isolated" behaviour). Empty pieces are left out.
  void split(std::string_view text, std::vector<std::string_view>& pieces) const;

 private:
  pcre2_real_code_8* m_code = nullptr;
  pcre2_real_match_data_8* m_matchData = nullptr;
  pcre2_real_match_context_8* m_context = nullptr;
  pcre2_real_jit_stack_8* m_jitStack = nullptr;
};

}  // namespace penwhisk::runtime
