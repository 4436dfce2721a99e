/*
 * Turns the flat token list from lex into a statement Body with Expr trees, by recursive descent
 * over a single cursor into the token vector. Statements are parsed by parseBody, which hands each
 * block tag to parseIf, parseFor or parseSet. It returns when it meets one of the closing keywords
 * its caller named, leaving that tag's end for the caller to consume. Expressions go down one
 * function per precedence level: the conditional form, or, and, not, comparisons, + and -, ~, * /
 * // %, ** and unary signs, then postfix access, filters and primaries. Two limits guard the
 * recursion: m_depth counts live parser calls and Expr::depth records each subtree's height.
 */
#include "runtime/tokenizer/JinjaParser.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "runtime/tokenizer/TokenizerError.h"

namespace penwhisk::runtime::jinja {
namespace {

// Nesting deeper than this is not a real template; refusing it keeps recursion bounded.
constexpr int kMaxDepth = 200;
// Upper bound on Expr::depth, the height of an expression tree, checked by adopt and adoptKeyword
// as each child is attached; it is separate from kMaxDepth because loops such as parseOr's build
// tall trees without recursing.
constexpr int kMaxExpressionHeight = 400;

// Never backtracks: it looks at most one token ahead, through peek(1), before deciding.
class Parser final {
 public:
  explicit Parser(const std::vector<Token>& tokens) : m_tokens(tokens) {}

  // Parses from the first token to End with no closing keywords, so a stray endif or endfor at top
  // level is reported as an unsupported tag.
  Body parseTemplate() {
    Body body = parseBody({}, nullptr);
    return body;
  }

 private:
  // Counts one level of parser recursion for its lifetime; it sits in parseBody, parseExpression,
  // parseNot and parseUnary, which every recursive cycle passes through, so deep nesting of tags,
  // brackets or signs fails at kMaxDepth instead of exhausting the stack.
  struct DepthGuard {
    explicit DepthGuard(Parser& p) : parser(p) {
      if (++parser.m_depth > kMaxDepth)
        parser.fail("template is nested too deeply");
    }
    ~DepthGuard() { --parser.m_depth; }
    Parser& parser;
  };

  // The message carries the line of the token at the cursor, which is the token that could not be
  // parsed, not necessarily the start of the statement.
  [[noreturn]] void fail(const std::string& what) const {
    throw ChatTemplateError("chat template line " + std::to_string(peek().line) + ": " + what);
  }

  const Token& peek(std::size_t ahead = 0) const {
    // Reads past the end keep returning the last token, which parseBody expects to be End; the
    // vector must not be empty, since size() - 1 would wrap.
    const std::size_t at = std::min(m_pos + ahead, m_tokens.size() - 1);
    return m_tokens[at];
  }
  // Returns the token it moves past; on the last token the cursor stays put, so repeated calls at
  // End keep returning End.
  const Token& next() {
    const Token& t = peek();
    if (m_pos + 1 < m_tokens.size())
      ++m_pos;
    return t;
  }
  bool isOp(std::string_view op, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Kind::Op && peek(ahead).text == op;
  }
  bool isName(std::string_view name, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Kind::Name && peek(ahead).text == name;
  }
  bool acceptOp(std::string_view op) {
    if (!isOp(op))
      return false;
    next();
    return true;
  }
  bool acceptName(std::string_view name) {
    if (!isName(name))
      return false;
    next();
    return true;
  }
  void expectOp(std::string_view op) {
    if (!acceptOp(op))
      fail("expected '" + std::string(op) + "'" + found());
  }
  void expectName(std::string_view name) {
    if (!acceptName(name))
      fail("expected '" + std::string(name) + "'" + found());
  }
  // Consumes the end of the current block tag; needed after every statement header and after each
  // closing keyword that parseBody leaves unread.
  void expectBlockEnd() {
    if (peek().kind != Token::Kind::BlockEnd)
      fail("expected end of tag" + found());
    next();
  }
  std::string expectIdentifier() {
    if (peek().kind != Token::Kind::Name)
      fail("expected a name" + found());
    return next().text;
  }
  // Describes the token at the cursor for error messages; tag ends and End get a description
  // instead of their text.
  std::string found() const {
    const Token& t = peek();
    switch (t.kind) {
      case Token::Kind::End:
        return ", found the end of the template";
      case Token::Kind::BlockEnd:
      case Token::Kind::VarEnd:
        return ", found the end of the tag";
      default:
        return ", found '" + t.text + "'";
    }
  }

  static Node makeNode(Node::Kind kind, int line) {
    Node node;
    node.kind = kind;
    node.line = line;
    return node;
  }

  // Appends a child (null for a missing slice part) and keeps the tree's height bounded: chains
  // such as "a|f|f|f..." or "1+1+1..." are loops in the parser but recursion when evaluated.
  void adopt(Expr& parent, ExprPtr child) {
    // A null child, used for an absent slice bound or else branch, adds no height.
    if (child) {
      parent.depth = std::max(parent.depth, child->depth + 1);
      if (parent.depth > kMaxExpressionHeight)
        fail("expression is nested too deeply");
    }
    parent.operands.push_back(std::move(child));
  }

  // The child here is never null, since it comes straight from parseExpression, so no null check
  // is needed before reading its depth.
  void adoptKeyword(Expr& parent, std::string key, ExprPtr child) {
    parent.depth = std::max(parent.depth, child->depth + 1);
    if (parent.depth > kMaxExpressionHeight)
      fail("expression is nested too deeply");
    parent.kwargs.emplace_back(std::move(key), std::move(child));
  }

  ExprPtr make(Expr::Kind kind, int line) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->line = line;
    return e;
  }

  // ---- statements ----

  Body parseBody(std::initializer_list<std::string_view> stops, std::string* stoppedAt) {
    // stops lists the closing keywords of the enclosing statement and stoppedAt receives the one
    // that ended the body; it is only written when stops is non-empty, so the top-level call may
    // pass null.
    DepthGuard guard(*this);
    Body body;
    while (true) {
      const Token& t = peek();
      if (t.kind == Token::Kind::End) {
        // The last stop word names the final closer in every caller's list, so an unclosed if
        // reports a missing endif.
        if (stops.size() > 0)
          fail("missing {% " + std::string(*(stops.end() - 1)) + " %}");
        return body;
      }
      if (t.kind == Token::Kind::Text) {
        Node node = makeNode(Node::Kind::Text, t.line);
        node.text = next().text;
        body.push_back(std::move(node));
      } else if (t.kind == Token::Kind::VarBegin) {
        next();
        Node node = makeNode(Node::Kind::Output, t.line);
        node.expr = parseExpression();
        if (peek().kind != Token::Kind::VarEnd)
          fail("expected '}}'" + found());
        next();
        body.push_back(std::move(node));
      } else if (t.kind == Token::Kind::BlockBegin) {
        next();
        const std::string keyword = expectIdentifier();
        // Closers are checked before statement keywords, and the matched tag's end is left unread
        // for the caller's expectBlockEnd.
        for (const auto stop : stops) {
          if (keyword == stop) {
            *stoppedAt = keyword;
            return body;
          }
        }
        if (keyword == "if") {
          body.push_back(parseIf(t.line));
        } else if (keyword == "for") {
          body.push_back(parseFor(t.line));
        } else if (keyword == "set") {
          body.push_back(parseSet(t.line));
        } else {
          fail("unsupported tag '" + keyword + "'");
        }
      } else {
        // Anything else at statement level, such as a stray tag end, is an error.
        fail("unexpected" + found());
      }
    }
  }

  Node parseIf(int line) {
    Node node = makeNode(Node::Kind::If, line);
    std::string stop = "elif";
    // Each pass parses one condition and its branch; parseBody sets stop to the word that ended
    // the branch, so the loop repeats for each elif and falls through on else or endif.
    while (stop == "elif") {
      ExprPtr condition = parseExpression();
      expectBlockEnd();
      Body branch = parseBody({"elif", "else", "endif"}, &stop);
      node.branches.emplace_back(std::move(condition), std::move(branch));
    }
    // After else only endif closes the body, so an elif after else is reported as an unsupported
    // tag.
    if (stop == "else") {
      expectBlockEnd();
      node.elseBody = parseBody({"endif"}, &stop);
    }
    // Closes the endif tag that ended the last body.
    expectBlockEnd();
    return node;
  }

  Node parseFor(int line) {
    Node node = makeNode(Node::Kind::For, line);
    node.targets.push_back(expectIdentifier());
    while (acceptOp(","))
      node.targets.push_back(expectIdentifier());
    expectName("in");
    // parseOr rather than parseExpression, so a following if starts the loop filter instead of a
    // conditional expression: 'for m in messages if m.role' filters the loop.
    node.expr = parseOr();
    if (acceptName("if"))
      node.filter = parseOr();
    expectBlockEnd();
    std::string stop;
    node.body = parseBody({"else", "endfor"}, &stop);
    if (stop == "else") {
      expectBlockEnd();
      node.elseBody = parseBody({"endfor"}, &stop);
    }
    expectBlockEnd();
    return node;
  }

  // Only one target is taken; the dotted form 'set ns.attr = value' also records the attribute
  // name, which the renderer requires to belong to a namespace.
  Node parseSet(int line) {
    Node node = makeNode(Node::Kind::Set, line);
    node.targets.push_back(expectIdentifier());
    if (acceptOp("."))
      node.attribute = expectIdentifier();
    if (!isOp("="))
      fail("only '{% set name = value %}' is supported" + found());
    next();
    node.expr = parseExpression();
    expectBlockEnd();
    return node;
  }

  // ---- expressions, lowest precedence first ----

  ExprPtr parseExpression() {
    DepthGuard guard(*this);
    ExprPtr e = parseOr();
    // The value comes first in the source but the condition is adopted first, giving operands
    // condition, value and else (null when absent). The loop lets 'a if b if c' chain, and the
    // else part recurses, so 'a if b else c if d else e' nests to the right.
    while (isName("if")) {
      const int line = next().line;
      auto cond = make(Expr::Kind::Conditional, line);
      adopt(*cond, parseOr());
      adopt(*cond, std::move(e));
      adopt(*cond, acceptName("else") ? parseExpression() : nullptr);
      e = std::move(cond);
    }
    return e;
  }

  ExprPtr binary(std::string op, ExprPtr lhs, ExprPtr rhs) {
    // The node takes the line of its left operand.
    auto e = make(Expr::Kind::Binary, lhs->line);
    e->name = std::move(op);
    adopt(*e, std::move(lhs));
    adopt(*e, std::move(rhs));
    return e;
  }

  ExprPtr parseOr() {
    ExprPtr e = parseAnd();
    while (acceptName("or"))
      e = binary("or", std::move(e), parseAnd());
    return e;
  }

  ExprPtr parseAnd() {
    ExprPtr e = parseNot();
    while (acceptName("and"))
      e = binary("and", std::move(e), parseNot());
    return e;
  }

  ExprPtr parseNot() {
    // Recursing through parseNot lets not repeat, and not binds looser than comparisons: 'not a ==
    // b' negates the comparison.
    if (isName("not")) {
      DepthGuard guard(*this);
      auto e = make(Expr::Kind::Unary, next().line);
      e->name = "not";
      adopt(*e, parseNot());
      return e;
    }
    return parseCompare();
  }

  ExprPtr parseCompare() {
    // Comparisons are left-associative with no Python-style chaining: 'a < b < c' parses as (a <
    // b) < c.
    ExprPtr e = parseMath1();
    while (true) {
      std::string op;
      // Op tokens are matched by their whole text, so at most one candidate can match.
      for (const char* candidate : {"==", "!=", "<", "<=", ">", ">="}) {
        if (isOp(candidate))
          op = candidate;
      }
      if (!op.empty()) {
        next();
      } else if (acceptName("in")) {
        op = "in";
      } else if (isName("not") && isName("in", 1)) {
        next();
        next();
        op = "not in";
      } else {
        return e;
      }
      e = binary(op, std::move(e), parseMath1());
    }
  }

  ExprPtr parseMath1() {
    // Calling parseConcat here puts ~ above + and -, so ~ binds tighter: 'a ~ b + c' is (a ~ b) +
    // c.
    ExprPtr e = parseConcat();
    while (isOp("+") || isOp("-")) {
      const std::string op = next().text;
      e = binary(op, std::move(e), parseConcat());
    }
    return e;
  }

  ExprPtr parseConcat() {
    ExprPtr e = parseMath2();
    while (acceptOp("~"))
      e = binary("~", std::move(e), parseMath2());
    return e;
  }

  ExprPtr parseMath2() {
    ExprPtr e = parsePow();
    while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
      const std::string op = next().text;
      e = binary(op, std::move(e), parsePow());
    }
    return e;
  }

  ExprPtr parsePow() {
    // ** is left-associative here, so 2 ** 3 ** 2 is (2 ** 3) ** 2; each operand is a unary with
    // its filters, so filters bind tighter than any binary operator.
    ExprPtr e = parseUnary(true);
    while (acceptOp("**"))
      e = binary("**", std::move(e), parseUnary(true));
    return e;
  }

  ExprPtr parseUnary(bool withFilter) {
    DepthGuard guard(*this);
    ExprPtr e;
    // A sign's operand is parsed with withFilter false, and the filter step then applies to the
    // signed node, so '-x|abs' applies abs to -x.
    if (isOp("-") || isOp("+")) {
      e = make(Expr::Kind::Unary, peek().line);
      e->name = next().text;
      adopt(*e, parseUnary(false));
    } else {
      e = parsePrimary();
    }
    e = parsePostfix(std::move(e));
    return withFilter ? parseFilterAndTest(std::move(e)) : std::move(e);
  }

  ExprPtr parsePrimary() {
    const Token& t = peek();
    auto literal = [&](Value v) {
      auto e = make(Expr::Kind::Literal, t.line);
      e->value = std::move(v);
      return e;
    };
    switch (t.kind) {
      case Token::Kind::Name: {
        const std::string name = next().text;
        // Both lowercase and capitalised spellings are accepted for the three constants; any other
        // name becomes a variable reference.
        if (name == "true" || name == "True")
          return literal(Value::boolean(true));
        if (name == "false" || name == "False")
          return literal(Value::boolean(false));
        if (name == "none" || name == "None")
          return literal(Value::none());
        auto e = make(Expr::Kind::Name, t.line);
        e->name = name;
        return e;
      }
      case Token::Kind::String: {
        std::string text;
        while (peek().kind == Token::Kind::String)
          text += next().text;  // "a" "b" is "ab"
        return literal(Value::string(std::move(text)));
      }
      case Token::Kind::Int:
        return literal(Value::integer(next().intValue));
      case Token::Kind::Float:
        return literal(Value::number(next().floatValue));
      case Token::Kind::Op:
        if (acceptOp("(")) {
          // A parenthesised expression, or a tuple (kept as a list: templates only read them).
          if (acceptOp(")"))
            return make(Expr::Kind::ListLiteral, t.line);
          ExprPtr e = parseExpression();
          if (!isOp(",")) {
            expectOp(")");
            return e;
          }
          auto tuple = make(Expr::Kind::ListLiteral, t.line);
          adopt(*tuple, std::move(e));
          // A trailing comma is allowed, so '(a,)' is a one-element list.
          while (acceptOp(",") && !isOp(")"))
            adopt(*tuple, parseExpression());
          expectOp(")");
          return tuple;
        }
        if (acceptOp("[")) {
          auto e = make(Expr::Kind::ListLiteral, t.line);
          // Items are separated by commas and a trailing comma before ] is accepted; '[]' gives an
          // empty list.
          while (!isOp("]")) {
            adopt(*e, parseExpression());
            if (!acceptOp(","))
              break;
          }
          expectOp("]");
          return e;
        }
        if (acceptOp("{")) {
          auto e = make(Expr::Kind::DictLiteral, t.line);
          // Keys and values go into operands alternately, key first; keys may be any expression
          // here and are only checked for being strings when rendered.
          while (!isOp("}")) {
            adopt(*e, parseExpression());
            expectOp(":");
            adopt(*e, parseExpression());
            if (!acceptOp(","))
              break;
          }
          expectOp("}");
          return e;
        }
        break;
      default:
        break;
    }
    // Reached for an operator that cannot start an expression and for any token kind without a
    // case above.
    fail("expected an expression" + found());
  }

  ExprPtr parsePostfix(ExprPtr e) {
    // Applies attribute, item and call suffixes left to right, each wrapping the expression built
    // so far, so 'a.b[0](x)' nests as Call(GetItem(GetAttr(a))).
    while (true) {
      const int line = peek().line;
      if (acceptOp(".")) {
        if (peek().kind == Token::Kind::Int) {  // foo.0 is foo[0]
          auto item = make(Expr::Kind::GetItem, line);
          adopt(*item, std::move(e));
          auto index = make(Expr::Kind::Literal, line);
          index->value = Value::integer(next().intValue);
          adopt(*item, std::move(index));
          e = std::move(item);
          continue;
        }
        // The attribute name is kept in name and the subject is the single operand.
        auto attr = make(Expr::Kind::GetAttr, line);
        attr->name = expectIdentifier();
        adopt(*attr, std::move(e));
        e = std::move(attr);
      } else if (acceptOp("[")) {
        e = parseSubscript(std::move(e), line);
      } else if (isOp("(")) {
        auto call = make(Expr::Kind::Call, line);
        adopt(*call, std::move(e));
        parseArguments(*call);
        e = std::move(call);
      } else {
        return e;
      }
    }
  }

  ExprPtr parseSubscript(ExprPtr subject, int line) {
    // A slice has operands subject, start, stop and step, with null for each bound left out:
    // 'x[::2]' has null start and stop and a step of 2. Without a colon it is a two-operand item
    // lookup.
    ExprPtr start = isOp(":") ? nullptr : parseExpression();
    if (!acceptOp(":")) {
      expectOp("]");
      auto item = make(Expr::Kind::GetItem, line);
      adopt(*item, std::move(subject));
      adopt(*item, std::move(start));
      return item;
    }
    auto slice = make(Expr::Kind::Slice, line);
    adopt(*slice, std::move(subject));
    adopt(*slice, std::move(start));
    adopt(*slice, isOp(":") || isOp("]") ? nullptr : parseExpression());
    ExprPtr step;
    // Both 'x[1:]' and 'x[1::]' end with a null step.
    if (acceptOp(":") && !isOp("]"))
      step = parseExpression();
    adopt(*slice, std::move(step));
    expectOp("]");
    return slice;
  }

  // Parses "(a, b, key=value)" into operands (after those already there) and kwargs.
  void parseArguments(Expr& target) {
    expectOp("(");
    while (!isOp(")")) {
      // A name directly followed by = is a keyword argument; no positional argument may follow
      // one, and a trailing comma before ) is accepted.
      if (peek().kind == Token::Kind::Name && isOp("=", 1)) {
        std::string key = next().text;
        next();
        adoptKeyword(target, std::move(key), parseExpression());
      } else {
        if (!target.kwargs.empty())
          fail("positional argument after keyword argument");
        adopt(target, parseExpression());
      }
      if (!acceptOp(","))
        break;
    }
    expectOp(")");
  }

  ExprPtr parseFilterAndTest(ExprPtr e) {
    // Filters and tests chain left to right: 'x|trim|length is not none' nests as
    // Test(Filter(Filter(x))).
    while (true) {
      const int line = peek().line;
      if (acceptOp("|")) {
        auto filter = make(Expr::Kind::Filter, line);
        filter->name = expectIdentifier();
        adopt(*filter, std::move(e));
        if (isOp("("))
          parseArguments(*filter);
        e = std::move(filter);
      } else if (acceptName("is")) {
        auto test = make(Expr::Kind::Test, line);
        // 'is not' sets negated, which the renderer uses to flip the test's result.
        test->negated = acceptName("not");
        test->name = expectIdentifier();
        adopt(*test, std::move(e));
        if (isOp("("))
          parseArguments(*test);
        e = std::move(test);
      } else {
        return e;
      }
    }
  }

  // The caller's token vector must outlive the Parser.
  const std::vector<Token>& m_tokens;
  // Index of the current token, never past the last one.
  std::size_t m_pos = 0;
  // Current recursion depth, maintained by DepthGuard.
  int m_depth = 0;
};

}  // namespace

Body parse(const std::vector<Token>& tokens) {
  // A fresh Parser per call, so cursor and depth start at zero.
  return Parser(tokens).parseTemplate();
}

}  // namespace penwhisk::runtime::jinja
