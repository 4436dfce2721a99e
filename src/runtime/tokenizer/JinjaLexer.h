#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace penwhisk::runtime::jinja {

struct Token {
  enum class Kind {
    Text,
    VarBegin,
    VarEnd,
    BlockBegin,
    BlockEnd,
    Name,
    String,
    Int,
    Float,
    Op,
    End
  };
  Kind kind;
  std::string text;  // text, name, operator or the decoded string literal
  int line;
  std::int64_t intValue = 0;
  double floatValue = 0;
};

struct LexOptions {
  bool trimBlocks = false;    // drop the first line feed after a block tag or comment
  bool lstripBlocks = false;  // drop spaces and tabs before a block tag or comment on its line
};

/// Splits a template into text and the tokens of its tags, applying whitespace control
/// ("{%-", "-%}", "{%+", "+%}") and the trim/lstrip options. Comments are dropped.
/// Throws ChatTemplateError on an unclosed tag, comment or string.
std::vector<Token> lex(std::string_view source, const LexOptions& options);

}  // namespace penwhisk::runtime::jinja
