#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/tokenizer/JinjaValue.h"

namespace penwhisk::runtime::jinja {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

/// An expression node. Which fields matter depends on the kind (see each kind's comment).
struct Expr {
  enum class Kind {
    Literal,      // value
    Name,         // name
    GetAttr,      // operands[0].name
    GetItem,      // operands[0][operands[1]]
    Slice,        // operands[0][operands[1]:operands[2]:operands[3]], missing parts null
    Call,         // operands[0](operands[1..], kwargs)
    Filter,       // operands[0] | name(operands[1..], kwargs)
    Test,         // operands[0] is [not] name(operands[1..])
    Unary,        // name operands[0]: "not", "-", "+"
    Binary,       // operands[0] name operands[1]
    Conditional,  // operands[1] if operands[0] else operands[2] (may be null)
    ListLiteral,  // [operands...]
    DictLiteral,  // {operands[0]: operands[1], ...}
  };
  Kind kind = Kind::Literal;
  int line = 0;
  int depth = 1;  // height of this subtree; the parser bounds it so evaluation cannot overflow
  std::string name;
  Value value;
  bool negated = false;
  std::vector<ExprPtr> operands;
  std::vector<std::pair<std::string, ExprPtr>> kwargs;
};

struct Node;
using Body = std::vector<Node>;

/// A template statement or a run of output.
struct Node {
  enum class Kind {
    Text,    // text
    Output,  // {{ expr }}
    If,      // branches (condition, body) in order, then elseBody
    For,     // for targets in expr [if filter]: body, elseBody when nothing was iterated
    Set,     // set target[.attribute] = expr
  };
  Kind kind = Kind::Text;
  int line = 0;
  std::string text;
  ExprPtr expr;
  ExprPtr filter;
  std::vector<std::pair<ExprPtr, Body>> branches;
  Body body;
  Body elseBody;
  std::vector<std::string> targets;
  std::string attribute;
};

}  // namespace penwhisk::runtime::jinja
