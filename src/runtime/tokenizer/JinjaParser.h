#pragma once

#include <vector>

#include "runtime/tokenizer/JinjaAst.h"
#include "runtime/tokenizer/JinjaLexer.h"

namespace penwhisk::runtime::jinja {

/// Builds the statement tree of a lexed template: text, {{ }}, if/elif/else, for (with loop
/// filters and else), set (also namespace attributes). Throws ChatTemplateError with the line
/// of anything it does not understand.
Body parse(const std::vector<Token>& tokens);

}  // namespace penwhisk::runtime::jinja
