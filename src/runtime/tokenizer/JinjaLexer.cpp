/*
 * Splits template source into tokens. Text between tags becomes Text tokens, and each {{ }} or {%
 * %} tag becomes a VarBegin or BlockBegin token, the expression tokens inside it, and the matching
 * end token; comments produce no tokens. Whitespace control is applied here rather than in the
 * parser. A '-' modifier trims the adjacent whitespace, a '+' modifier turns off lstrip_blocks
 * before the tag or trim_blocks after it, and those two options remove indentation before, and one
 * newline after, block and comment tags. Every token ends with the line it started on, for error
 * messages, and the list always ends with an End token.
 */
#include "runtime/tokenizer/JinjaLexer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "runtime/tokenizer/TokenizerError.h"
#include "runtime/tokenizer/Utf8.h"

namespace penwhisk::runtime::jinja {
namespace {

// The cast to unsigned char keeps std::isspace defined for bytes above 0x7F.
bool isSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

[[noreturn]] void fail(int line, const std::string& what) {
  throw ChatTemplateError("chat template line " + std::to_string(line) + ": " + what);
}

class Lexer final {
 public:
  Lexer(std::string_view source, const LexOptions& options) : m_src(source), m_options(options) {}

  std::vector<Token> run() {
    // True when the scan position is at the start of a line. This lets lstrip_blocks strip
    // indentation on the first line, or after a tag whose trailing newline was consumed.
    bool lineStarting = true;
    while (m_pos < m_src.size()) {
      const std::size_t tag = findTag(m_pos);
      std::string text(m_src.substr(m_pos, tag - m_pos));
      if (tag == m_src.size()) {
        emitText(std::move(text));
        advanceTo(tag);
        break;
      }
      const char type = m_src[tag + 1];  // '{', '%' or '#'
      char modifier = tag + 2 < m_src.size() ? m_src[tag + 2] : '\0';
      if (modifier == '+' && type == '{')
        modifier = '\0';  // "{{+x}}" is a unary plus
      // A '-' modifier removes all trailing whitespace from the preceding text, newlines included.
      if (modifier == '-') {
        while (!text.empty() && isSpace(text.back()))
          text.pop_back();
      } else if (type != '{' && modifier != '+' && m_options.lstripBlocks) {
        // Only the text after the last newline is considered. It is removed when it is all
        // whitespace and really starts a line; for example, "a\n   {% if %}" leaves "a\n".
        const std::size_t lineStart =
            text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
        bool blank = lineStart < text.size();
        for (std::size_t i = lineStart; i < text.size(); ++i)
          blank = blank && isSpace(text[i]);
        if (blank && (lineStart > 0 || lineStarting))
          text.resize(lineStart);
      }
      emitText(std::move(text));
      // Skips the two-character opener and, if present, its modifier.
      advanceTo(tag + 2 + ((modifier == '-' || modifier == '+') ? 1 : 0));

      bool stripAfter = false;
      bool keepNewline = false;
      if (type == '#') {
        const std::size_t end = m_src.find("#}", m_pos);
        if (end == std::string_view::npos)
          fail(m_line, "comment is never closed");
        // The end > m_pos guard stops the opening modifier from also counting as the closing one,
        // as in "{#-#}".
        stripAfter = end > m_pos && m_src[end - 1] == '-';
        keepNewline = end > m_pos && m_src[end - 1] == '+';
        advanceTo(end + 2);
      } else {
        const bool isBlock = type == '%';
        m_tokens.push_back({isBlock ? Token::Kind::BlockBegin : Token::Kind::VarBegin, "", m_line});
        lexTag(isBlock ? '%' : '}', stripAfter, keepNewline);
        m_tokens.push_back({isBlock ? Token::Kind::BlockEnd : Token::Kind::VarEnd, "", m_line});
      }

      lineStarting = false;
      if (stripAfter) {
        // Removes every whitespace character after the tag. lineStarting then records whether the
        // last one removed was a newline.
        while (m_pos < m_src.size() && isSpace(m_src[m_pos])) {
          lineStarting = m_src[m_pos] == '\n';
          advanceTo(m_pos + 1);
        }
      } else if (type != '{' && !keepNewline && m_options.trimBlocks && m_pos < m_src.size() &&
                 m_src[m_pos] == '\n') {
        advanceTo(m_pos + 1);
        lineStarting = true;
      }
    }
    m_tokens.push_back({Token::Kind::End, "", m_line});
    return std::move(m_tokens);
  }

 private:
  // Returns m_src.size() when no opener remains, so a lone '{' stays as text.
  std::size_t findTag(std::size_t from) const {
    for (std::size_t i = from; i + 1 < m_src.size(); ++i) {
      if (m_src[i] == '{' && (m_src[i + 1] == '{' || m_src[i + 1] == '%' || m_src[i + 1] == '#')) {
        return i;
      }
    }
    return m_src.size();
  }

  // Moves that can cross a newline go through here, so that m_line stays in step with m_pos.
  void advanceTo(std::size_t pos) {
    for (; m_pos < pos && m_pos < m_src.size(); ++m_pos) {
      if (m_src[m_pos] == '\n')
        ++m_line;
    }
    m_pos = pos;
  }

  void emitText(std::string text) {
    if (!text.empty())
      m_tokens.push_back({Token::Kind::Text, std::move(text), m_line});
  }

  bool startsWith(std::string_view what) const { return m_src.substr(m_pos, what.size()) == what; }

  // Lexes the inside of a tag up to its closing "}}" or "%}" (closer is '}' or '%').
  void lexTag(char closer, bool& stripAfter, bool& keepNewline) {
    const int openLine = m_line;
    const std::string close = closer == '%' ? "%}" : "}}";
    int depth = 0;  // open brackets: "}}" inside a literal does not close the tag
    while (true) {
      while (m_pos < m_src.size() && isSpace(m_src[m_pos]))
        advanceTo(m_pos + 1);
      if (m_pos >= m_src.size())
        fail(openLine, "tag is never closed");
      // Closers are recognised only outside brackets. In "{{ {'a': 1}}}" the first '}' closes the
      // dict and the remaining "}}" closes the tag.
      if (depth == 0) {
        for (const char mark : {'-', '+'}) {
          if (m_src[m_pos] == mark && m_src.substr(m_pos + 1, 2) == close) {
            stripAfter = mark == '-';
            keepNewline = mark == '+';
            advanceTo(m_pos + 3);
            return;
          }
        }
        if (startsWith(close)) {
          advanceTo(m_pos + 2);
          return;
        }
      }
      const char c = m_src[m_pos];
      if (c == '\'' || c == '"') {
        lexString(c);
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        lexNumber();
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        const std::size_t start = m_pos;
        while (m_pos < m_src.size() &&
               (std::isalnum(static_cast<unsigned char>(m_src[m_pos])) || m_src[m_pos] == '_')) {
          ++m_pos;
        }
        m_tokens.push_back(
            {Token::Kind::Name, std::string(m_src.substr(start, m_pos - start)), m_line});
      } else {
        // The loop keeps a two-character operator over its one-character prefix, so "<=" becomes a
        // single token.
        static constexpr std::string_view kTwoChar[] = {"//", "**", "==", "!=", "<=", ">="};
        std::string op(1, c);
        for (const auto two : kTwoChar) {
          if (startsWith(two))
            op = two;
        }
        // Any other single character is a lex error, including a '!' that is not followed by '='.
        if (op.size() == 1 &&
            std::string_view("+-*/%~<>=()[]{}.,:|").find(c) == std::string_view::npos) {
          fail(m_line, std::string("unexpected character '") + c + "' in tag");
        }
        if (c == '(' || c == '[' || c == '{')
          ++depth;
        if ((c == ')' || c == ']' || c == '}') && depth > 0)
          --depth;
        m_tokens.push_back({Token::Kind::Op, op, m_line});
        advanceTo(m_pos + op.size());
      }
    }
  }

  void lexString(char quote) {
    const int line = m_line;
    std::string value;
    advanceTo(m_pos + 1);
    while (true) {
      if (m_pos >= m_src.size())
        fail(line, "string is never closed");
      const char c = m_src[m_pos];
      if (c == quote)
        break;
      // A backslash that is the last character of the source is kept as written, and the next pass
      // then reports the string as never closed.
      if (c != '\\' || m_pos + 1 >= m_src.size()) {
        value += c;
        advanceTo(m_pos + 1);
        continue;
      }
      const char e = m_src[m_pos + 1];
      advanceTo(m_pos + 2);
      switch (e) {
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        case 'r':
          value += '\r';
          break;
        case '\\':
          value += '\\';
          break;
        case '\'':
          value += '\'';
          break;
        case '"':
          value += '"';
          break;
        case '\n':
          break;  // a backslash at the end of a line continues the string
        case 'u':
        case 'x': {
          const std::size_t digits = e == 'u' ? 4 : 2;
          const std::string hex(m_src.substr(m_pos, digits));
          char* end = nullptr;
          const unsigned long cp = std::strtoul(hex.c_str(), &end, 16);
          if (hex.size() != digits || end != hex.c_str() + digits)
            fail(line, "bad escape in string");
          utf8::append(value, static_cast<char32_t>(cp));
          advanceTo(m_pos + digits);
          break;
        }
        default:
          value += '\\';
          value += e;  // Python keeps unknown escapes as written
      }
    }
    advanceTo(m_pos + 1);
    m_tokens.push_back({Token::Kind::String, std::move(value), line});
  }

  // Underscores between digits are accepted and dropped. A '.' is taken only when a digit follows
  // it, and an exponent only when digits follow, so "2e" lexes as Int 2 followed by Name e.
  void lexNumber() {
    const auto digitAt = [&](std::size_t at) {
      return at < m_src.size() && std::isdigit(static_cast<unsigned char>(m_src[at]));
    };
    const std::size_t start = m_pos;
    while (digitAt(m_pos) || (m_pos < m_src.size() && m_src[m_pos] == '_'))
      ++m_pos;
    bool isFloat = false;
    if (m_pos < m_src.size() && m_src[m_pos] == '.' && digitAt(m_pos + 1)) {
      isFloat = true;
      ++m_pos;
      while (digitAt(m_pos))
        ++m_pos;
    }
    if (m_pos < m_src.size() && (m_src[m_pos] == 'e' || m_src[m_pos] == 'E')) {
      const std::size_t sign =
          m_pos + 1 < m_src.size() && (m_src[m_pos + 1] == '+' || m_src[m_pos + 1] == '-') ? 1 : 0;
      if (digitAt(m_pos + 1 + sign)) {
        isFloat = true;
        m_pos += 1 + sign;
        while (digitAt(m_pos))
          ++m_pos;
      }
    }
    std::string digits;
    for (const char c : m_src.substr(start, m_pos - start)) {
      if (c != '_')
        digits += c;
    }
    Token token{isFloat ? Token::Kind::Float : Token::Kind::Int, digits, m_line};
    if (isFloat) {
      token.floatValue = std::strtod(digits.c_str(), nullptr);
    } else {
      // errno is cleared first so that only this call's ERANGE is seen.
      errno = 0;
      token.intValue = std::strtoll(digits.c_str(), nullptr, 10);
      if (errno == ERANGE)
        fail(m_line, "integer literal out of range");
    }
    m_tokens.push_back(std::move(token));
  }

  std::string_view m_src;
  LexOptions m_options;
  std::size_t m_pos = 0;
  int m_line = 1;
  std::vector<Token> m_tokens;
};

}  // namespace

// Each call builds a fresh Lexer, so no position or line state carries over between sources.
std::vector<Token> lex(std::string_view source, const LexOptions& options) {
  return Lexer(source, options).run();
}

}  // namespace penwhisk::runtime::jinja
