/*
 * Evaluates a parsed template Body against global values and appends its output to a string.
 * execute walks statements, executeNode dispatches each kind, and evaluate recursively computes
 * Values from Expr trees, using the helpers below for Python-like slicing, membership, arithmetic
 * and ordering. Variables live in a stack of scopes: the first holds the globals, each for loop
 * pushes one for its targets and loop object, and set writes to the innermost. Statements and
 * expression nodes each charge m_budget a step, and building strings or lists charges work by
 * size, so oversized renders fail with an error instead of running unbounded.
 */
#include "runtime/tokenizer/JinjaRenderer.h"

#include <cmath>
#include <optional>

#include "runtime/tokenizer/JinjaBuiltins.h"
#include "runtime/tokenizer/TokenizerError.h"
#include "runtime/tokenizer/Utf8.h"

namespace penwhisk::runtime::jinja {
namespace {

// Bools pass as integers; what names the value in the error message.
std::int64_t needInt(const Value& v, const char* what) {
  if (v.kind() != Value::Kind::Int && v.kind() != Value::Kind::Bool) {
    throw EvalError(std::string(what) + " must be an integer, not " + v.typeName());
  }
  return v.asInt();
}

// Python slice semantics, negative indices and steps included.
std::vector<std::size_t> sliceIndices(std::int64_t size, const std::optional<std::int64_t>& start,
                                      const std::optional<std::int64_t>& stop, std::int64_t step) {
  // A zero step would never advance, so it is rejected before any index is produced.
  if (step == 0)
    throw EvalError("slice step cannot be zero");
  // A negative index counts from the end once, then is clamped to the range for the step's
  // direction.
  const auto clampIndex = [&](std::int64_t i, std::int64_t low, std::int64_t high) {
    if (i < 0)
      i += size;
    return std::clamp(i, low, high);
  };
  std::vector<std::size_t> out;
  // Forward bounds clamp to [0, size]: with size 5 and start -2, from is 3 and indices 3 and 4 are
  // taken.
  if (step > 0) {
    const std::int64_t from = start ? clampIndex(*start, 0, size) : 0;
    const std::int64_t to = stop ? clampIndex(*stop, 0, size) : size;
    for (std::int64_t i = from; i < to; i += step)
      out.push_back(static_cast<std::size_t>(i));
  } else {
    // Backward bounds clamp to [-1, size - 1], where -1 means before index 0: with size 5 and no
    // bounds, step -1 gives 4, 3, 2, 1, 0.
    const std::int64_t from = start ? clampIndex(*start, -1, size - 1) : size - 1;
    const std::int64_t to = stop ? clampIndex(*stop, -1, size - 1) : -1;
    for (std::int64_t i = from; i > to; i += step)
      out.push_back(static_cast<std::size_t>(i));
  }
  return out;
}

// Byte offsets of the code points of a string (ill-formed bytes count as one each), and its size
// at the end.
std::vector<std::size_t> codePointOffsets(const std::string& s, Budget& budget) {
  // Charged up front by the string's byte size.
  budget.work(s.size() * (Budget::kDecodeCost + sizeof(std::size_t)));
  std::vector<std::size_t> offsets;
  for (std::size_t pos = 0; pos < s.size();) {
    offsets.push_back(pos);
    // A length of 0 is taken as 1 so the loop always advances; for 'hé' the offsets are 0, 1, 3,
    // giving two code points.
    pos += std::max<std::size_t>(1, utf8::sequenceLength(s, pos));
  }
  offsets.push_back(s.size());
  return offsets;
}

// Tests 'item in container': substring search for strings, equality for list elements, key
// presence for objects. A non-string item is simply absent from an object but is an error against
// a string.
bool contains(const Value& container, const Value& item, Budget& budget) {
  switch (container.kind()) {
    case Value::Kind::String:
      if (!item.isString())
        throw EvalError("'in <string>' needs a string on the left");
      budget.work(container.asString().size());
      return container.asString().find(item.asString()) != std::string::npos;
    case Value::Kind::List:
      for (const Value& v : container.asList()) {
        if (v.equals(item, budget))
          return true;
      }
      return false;
    case Value::Kind::Object:
      budget.work(container.asObject().size() * Budget::kItemBytes);
      return item.isString() && container.find(item.asString()) != nullptr;
    default:
      throw EvalError("argument of type '" + container.typeName() + "' is not iterable");
  }
}

// String and list + and string * are handled first; everything else must be numeric, with bools
// counting as numbers. Integer operands stay integers except for / and negative **, which give
// floats, and any float operand makes the result a float.
Value arithmetic(const std::string& op, const Value& a, const Value& b, Budget& budget) {
  const auto isNumeric = [](const Value& v) {
    return v.isNumber() || v.kind() == Value::Kind::Bool;
  };
  if (op == "+") {
    if (a.isString() && b.isString()) {
      const std::size_t size = a.asString().size() + b.asString().size();
      // checkValue limits the size of the result, while work charges this render's budget.
      Budget::checkValue(size);
      budget.work(size);
      return Value::string(a.asString() + b.asString());
    }
    if (a.kind() == Value::Kind::List && b.kind() == Value::Kind::List) {
      const std::size_t items = a.asList().size() + b.asList().size();
      Budget::checkListValue(items);
      budget.work(items * Budget::kItemBytes);
      List joined = a.asList();
      joined.insert(joined.end(), b.asList().begin(), b.asList().end());
      return Value::list(std::move(joined));
    }
  }
  // Either operand order repeats: 'ab' * 3 and 3 * 'ab' both give 'ababab'; a count of zero or
  // less gives an empty string.
  if (op == "*" && (a.isString() || b.isString())) {
    const Value& text = a.isString() ? a : b;
    const Value& count = a.isString() ? b : a;
    const std::int64_t n = needInt(count, "string repeat count");
    if (n > 0) {
      // An empty text is counted as one byte: repeating it still takes a step each time.
      const std::size_t unit = std::max<std::size_t>(1, text.asString().size());
      // Comparing against the quotient avoids overflowing n * unit; a count too large for the
      // limit becomes kMaxValueBytes + 1 so checkValue rejects it.
      const std::size_t size = static_cast<std::uint64_t>(n) > Budget::kMaxValueBytes / unit
                                   ? Budget::kMaxValueBytes + 1
                                   : static_cast<std::size_t>(n) * unit;
      Budget::checkValue(size);
      budget.work(size);
    }
    std::string out;
    for (std::int64_t i = 0; i < n; ++i)
      out += text.asString();
    return Value::string(std::move(out));
  }
  if (!isNumeric(a) || !isNumeric(b)) {
    throw EvalError("unsupported operand types for " + op + ": '" + a.typeName() + "' and '" +
                    b.typeName() + "'");
  }
  const bool integral = a.kind() != Value::Kind::Float && b.kind() != Value::Kind::Float;
  // / is excluded so int / int takes the float path: 7 / 2 is 3.5.
  if (integral && op != "/") {
    const std::int64_t x = a.asInt();
    const std::int64_t y = b.asInt();
    std::int64_t result = 0;
    bool overflow = false;
    if (op == "+")
      overflow = __builtin_add_overflow(x, y, &result);
    if (op == "-")
      overflow = __builtin_sub_overflow(x, y, &result);
    if (op == "*")
      overflow = __builtin_mul_overflow(x, y, &result);
    if (overflow)
      throw EvalError("integer overflow in " + op);
    if (op == "+" || op == "-" || op == "*")
      return Value::integer(result);
    // Negative exponents give floats (2 ** -1 is 0.5); 0 and 1 raised to a positive power are
    // themselves, anything to the power 0 is 1, and -1 alternates by parity.
    if (op == "**") {
      if (y < 0)
        return Value::number(std::pow(static_cast<double>(x), static_cast<double>(y)));
      if (x == 0 || x == 1)
        return Value::integer(y == 0 ? 1 : x);
      if (x == -1)
        return Value::integer(y % 2 == 0 ? 1 : -1);
      std::int64_t power = 1;  // |x| >= 2 overflows within 63 steps
      for (std::int64_t i = 0; i < y; ++i) {
        if (__builtin_mul_overflow(power, x, &power))
          throw EvalError("integer overflow in **");
      }
      return Value::integer(power);
    }
    if (y == 0)
      throw EvalError("integer division or modulo by zero");
    // Python floors both results toward negative infinity.
    std::int64_t q = x / y;
    std::int64_t r = x % y;
    // C++ truncates toward zero, so a remainder whose sign differs from the divisor's is adjusted:
    // -7 // 2 first gives q -3 and r -1, then q -4 and r 1.
    if (r != 0 && ((r < 0) != (y < 0))) {
      --q;
      r += y;
    }
    return Value::integer(op == "//" ? q : r);
  }
  // Float path, taken when either operand is a float and for int / int.
  const double x = a.asFloat();
  const double y = b.asFloat();
  if (op == "+")
    return Value::number(x + y);
  if (op == "-")
    return Value::number(x - y);
  if (op == "*")
    return Value::number(x * y);
  if (op == "**")
    return Value::number(std::pow(x, y));
  // Checked after +, -, * and ** so only the division forms fail on zero.
  if (y == 0)
    throw EvalError("float division by zero");
  if (op == "/")
    return Value::number(x / y);
  if (op == "//")
    return Value::number(std::floor(x / y));
  // The result takes the divisor's sign: -7.5 % 2 is -7.5 - 2 * floor(-3.75) = -7.5 + 8 = 0.5.
  return Value::number(x - y * std::floor(x / y));
}

// Numbers and bools compare as doubles and strings compare by bytes; mixing the two, or any other
// type, is an error. evaluateBinary builds the other orderings from this one.
bool lessThan(const Value& a, const Value& b, Budget& budget) {
  if ((a.isNumber() || a.kind() == Value::Kind::Bool) &&
      (b.isNumber() || b.kind() == Value::Kind::Bool)) {
    return a.asFloat() < b.asFloat();
  }
  if (a.isString() && b.isString()) {
    budget.work(std::min(a.asString().size(), b.asString().size()));
    return a.asString() < b.asString();
  }
  throw EvalError("cannot compare '" + a.typeName() + "' with '" + b.typeName() + "'");
}

}  // namespace

// Globals are copied into the bottom scope, which for loops never pop.
Renderer::Renderer(const Object& globals) {
  m_scopes.emplace_back();
  for (const auto& [name, value] : globals)
    m_scopes.front()[name] = value;
}

std::string Renderer::render(const Body& body) {
  std::string out;
  execute(body, out);
  return out;
}

// Each statement costs one step; an EvalError raised while running it is rethrown as
// ChatTemplateError prefixed with that statement's line.
void Renderer::execute(const Body& body, std::string& out) {
  for (const Node& node : body) {
    try {
      m_budget.step();
      executeNode(node, out);
    } catch (const EvalError& error) {
      throw ChatTemplateError("chat template line " + std::to_string(node.line) + ": " +
                              error.what());
    }
  }
}

void Renderer::executeNode(const Node& node, std::string& out) {
  switch (node.kind) {
    case Node::Kind::Text:
      // The output limit is checked before appending, then the appended bytes are charged.
      Budget::checkOutput(out.size() + node.text.size());
      m_budget.work(node.text.size());
      out += node.text;
      return;
    case Node::Kind::Output: {
      const std::string text = evaluate(*node.expr).toString(m_budget);
      Budget::checkOutput(out.size() + text.size());
      m_budget.work(text.size());
      out += text;
      return;
    }
    case Node::Kind::If:
      // Only the first truthy branch runs; otherwise the else body runs, which is empty when the
      // template had no else.
      for (const auto& [condition, branch] : node.branches) {
        if (evaluate(*condition).truthy()) {
          execute(branch, out);
          return;
        }
      }
      execute(node.elseBody, out);
      return;
    case Node::Kind::For:
      executeFor(node, out);
      return;
    case Node::Kind::Set:
      executeSet(node);
      return;
  }
}

void Renderer::executeFor(const Node& node, std::string& out) {
  // Evaluated in the enclosing scope, before the loop's scope exists.
  const Value iterable = evaluate(*node.expr);
  if (iterable.isNone())
    throw EvalError("'NoneType' object is not iterable");
  List items = iterate(iterable, m_budget);

  // One scope for the whole loop holds the targets and loop; it is popped before the else body
  // runs.
  m_scopes.emplace_back();
  const auto bindTargets = [&](const Value& item) {
    // A single target takes each item whole; several targets unpack it, so 'for k, v in pairs'
    // needs every item to iterate to exactly two values.
    if (node.targets.size() == 1) {
      m_scopes.back()[node.targets[0]] = item;
      return;
    }
    const List parts = iterate(item, m_budget);
    if (parts.size() != node.targets.size()) {
      throw EvalError("cannot unpack " + std::to_string(parts.size()) + " values into " +
                      std::to_string(node.targets.size()) + " names");
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
      m_scopes.back()[node.targets[i]] = parts[i];
  };
  // The filter sees the targets but not loop, and the loop runs over kept items only, so
  // loop.length and loop.last count kept items.
  if (node.filter) {
    List kept;
    for (const Value& item : items) {
      bindTargets(item);
      if (evaluate(*node.filter).truthy())
        kept.push_back(item);
    }
    items = std::move(kept);
  }

  const auto count = static_cast<std::int64_t>(items.size());
  for (std::int64_t i = 0; i < count; ++i) {
    m_budget.step();
    m_budget.work(10 * Budget::kItemBytes);  // the loop variable and its nine fields
    bindTargets(items[i]);
    // Rebuilt for each item; previtem and nextitem are the default Value at the ends, the same
    // value lookup gives for an unknown name.
    m_scopes.back()["loop"] = Value::object({
        {"index0", Value::integer(i)},
        {"index", Value::integer(i + 1)},
        {"revindex0", Value::integer(count - i - 1)},
        {"revindex", Value::integer(count - i)},
        {"first", Value::boolean(i == 0)},
        {"last", Value::boolean(i == count - 1)},
        {"length", Value::integer(count)},
        {"previtem", i > 0 ? items[i - 1] : Value()},
        {"nextitem", i + 1 < count ? items[i + 1] : Value()},
    });
    execute(node.body, out);
  }
  m_scopes.pop_back();
  // Runs when no item survived the filter, in the enclosing scope.
  if (items.empty())
    execute(node.elseBody, out);
}

void Renderer::executeSet(const Node& node) {
  Value value = evaluate(*node.expr);
  // A plain set writes the innermost scope, so inside a for body the value is dropped when the
  // loop's scope is popped; namespace attributes are written into the namespace's object instead.
  if (node.attribute.empty()) {
    m_scopes.back()[node.targets[0]] = std::move(value);
    return;
  }
  const Value target = lookup(node.targets[0]);
  if (!target.isNamespace()) {
    throw EvalError("cannot assign attribute on '" + node.targets[0] + "': not a namespace");
  }
  // Storing a value that already holds this namespace's object would make it contain itself, so it
  // is refused.
  if (value.holds(&target.asObject(), m_budget)) {
    throw EvalError("cannot store namespace '" + node.targets[0] + "' inside itself");
  }
  // The write goes through the Value returned by lookup; an existing attribute is overwritten in
  // place and a new one is appended, keeping insertion order.
  for (auto& [key, existing] : target.asObject()) {
    if (key == node.attribute) {
      existing = std::move(value);
      return;
    }
  }
  target.asObject().emplace_back(node.attribute, std::move(value));
}

Value Renderer::lookup(const std::string& name) const {
  // Searches from the innermost scope outward, so loop targets shadow globals; a missing name
  // gives the default Value rather than an error.
  for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
    const auto it = scope->find(name);
    if (it != scope->end())
      return it->second;
  }
  return Value();
}

void Renderer::evaluateArguments(const Expr& e, std::size_t first, List& args, Kwargs& kwargs) {
  // Operands before first, the subject or callee, are skipped; keyword arguments keep their source
  // order.
  for (std::size_t i = first; i < e.operands.size(); ++i)
    args.push_back(evaluate(*e.operands[i]));
  for (const auto& [key, expr] : e.kwargs)
    kwargs.emplace_back(key, evaluate(*expr));
}

Value Renderer::evaluate(const Expr& e) {
  // Every expression node costs one step, which bounds deep or repeated evaluation.
  m_budget.step();
  switch (e.kind) {
    case Expr::Kind::Literal:
      return e.value;
    case Expr::Kind::Name:
      return lookup(e.name);
    case Expr::Kind::GetAttr: {
      const Value subject = evaluate(*e.operands[0]);
      // Attribute access on an undefined value is an error, while a missing attribute on a defined
      // value gives the default Value.
      if (subject.isUndefined())
        throw EvalError("undefined value has no attribute '" + e.name + "'");
      const Value* found = subject.find(e.name);
      return found != nullptr ? *found : Value();
    }
    case Expr::Kind::GetItem: {
      const Value subject = evaluate(*e.operands[0]);
      const Value key = evaluate(*e.operands[1]);
      if (subject.isUndefined())
        throw EvalError("undefined value cannot be indexed");
      // Objects are indexed by string keys only; any other key, or a missing one, gives the
      // default Value.
      if (subject.kind() == Value::Kind::Object) {
        const Value* found = key.isString() ? subject.find(key.asString()) : nullptr;
        return found != nullptr ? *found : Value();
      }
      // Lists and strings take an integer index, negative counting from the end; strings are
      // indexed by code point, so for 'hé' index 1 gives the two bytes of é. Out-of-range or
      // non-integer keys give the default Value.
      if (subject.kind() == Value::Kind::List || subject.isString()) {
        if (key.kind() != Value::Kind::Int)
          return Value();
        const std::vector<std::size_t> offsets =
            subject.isString() ? codePointOffsets(subject.asString(), m_budget)
                               : std::vector<std::size_t>{};
        const std::size_t size = subject.isString() ? offsets.size() - 1 : subject.asList().size();
        std::int64_t i = key.asInt();
        if (i < 0)
          i += static_cast<std::int64_t>(size);
        if (i < 0 || i >= static_cast<std::int64_t>(size))
          return Value();
        const auto at = static_cast<std::size_t>(i);
        if (!subject.isString())
          return subject.asList()[at];
        return Value::string(subject.asString().substr(offsets[at], offsets[at + 1] - offsets[at]));
      }
      return Value();
    }
    case Expr::Kind::Slice: {
      const Value subject = evaluate(*e.operands[0]);
      std::optional<std::int64_t> bounds[3];
      for (int i = 0; i < 3; ++i) {
        // A null operand is a bound left out of the source; an explicit none is treated the same.
        if (!e.operands[i + 1])
          continue;
        const Value v = evaluate(*e.operands[i + 1]);
        if (!v.isNone())
          bounds[i] = needInt(v, "slice index");
      }
      if (subject.kind() != Value::Kind::List && !subject.isString()) {
        throw EvalError("'" + subject.typeName() + "' cannot be sliced");
      }
      const std::vector<std::size_t> offsets = subject.isString()
                                                   ? codePointOffsets(subject.asString(), m_budget)
                                                   : std::vector<std::size_t>{};
      const std::size_t size = subject.isString() ? offsets.size() - 1 : subject.asList().size();
      // A missing step defaults to 1.
      const auto picked = sliceIndices(static_cast<std::int64_t>(size), bounds[0], bounds[1],
                                       bounds[2].value_or(1));
      // Charged per picked element before the result is built.
      m_budget.work(picked.size() *
                    (subject.isString() ? sizeof(std::size_t) : Budget::kItemBytes));
      if (subject.isString()) {
        const std::string& s = subject.asString();
        std::string out;
        for (const std::size_t i : picked)
          out.append(s, offsets[i], offsets[i + 1] - offsets[i]);
        return Value::string(std::move(out));
      }
      List out;
      for (const std::size_t i : picked)
        out.push_back(subject.asList()[i]);
      return Value::list(std::move(out));
    }
    case Expr::Kind::Call:
      return evaluateCall(e);
    case Expr::Kind::Filter: {
      const Value subject = evaluate(*e.operands[0]);
      List args;
      Kwargs kwargs;
      evaluateArguments(e, 1, args, kwargs);
      return applyFilter(e.name, subject, args, kwargs, m_budget);
    }
    case Expr::Kind::Test: {
      const Value subject = evaluate(*e.operands[0]);
      List args;
      Kwargs kwargs;
      evaluateArguments(e, 1, args, kwargs);
      // negated flips the test's result for 'is not'.
      return Value::boolean(applyTest(e.name, subject, args, m_budget) != e.negated);
    }
    case Expr::Kind::Unary: {
      const Value operand = evaluate(*e.operands[0]);
      if (e.name == "not")
        return Value::boolean(!operand.truthy());
      // A float keeps its type; anything else goes through needInt, so a sign on a string is an
      // error.
      if (operand.kind() == Value::Kind::Float) {
        return Value::number(e.name == "-" ? -operand.asFloat() : operand.asFloat());
      }
      const std::int64_t i = needInt(operand, "operand of unary minus");
      return Value::integer(e.name == "-" ? -i : i);
    }
    case Expr::Kind::Binary:
      return evaluateBinary(e);
    case Expr::Kind::Conditional:
      // Operands are condition, value and else; without an else a false condition gives the
      // default Value.
      if (evaluate(*e.operands[0]).truthy())
        return evaluate(*e.operands[1]);
      return e.operands[2] ? evaluate(*e.operands[2]) : Value();
    case Expr::Kind::ListLiteral: {
      List items;
      for (const auto& item : e.operands)
        items.push_back(evaluate(*item));
      return Value::list(std::move(items));
    }
    case Expr::Kind::DictLiteral: {
      Object items;
      // Keys and values alternate in operands, key first.
      for (std::size_t i = 0; i + 1 < e.operands.size(); i += 2) {
        const Value key = evaluate(*e.operands[i]);
        if (!key.isString())
          throw EvalError("mapping keys must be strings");
        items.emplace_back(key.asString(), evaluate(*e.operands[i + 1]));
      }
      return Value::object(std::move(items));
    }
  }
  // Reached only when e.kind matches none of the cases above.
  return Value();
}

Value Renderer::evaluateBinary(const Expr& e) {
  const std::string& op = e.name;
  const Value left = evaluate(*e.operands[0]);
  // "and"/"or" give one of their operands, as in Python, and skip the right one when they can.
  if (op == "and")
    return left.truthy() ? evaluate(*e.operands[1]) : left;
  if (op == "or")
    return left.truthy() ? left : evaluate(*e.operands[1]);
  // Every remaining operator evaluates both sides, left first.
  const Value right = evaluate(*e.operands[1]);
  if (op == "==")
    return Value::boolean(left.equals(right, m_budget));
  if (op == "!=")
    return Value::boolean(!left.equals(right, m_budget));
  if (op == "<")
    return Value::boolean(lessThan(left, right, m_budget));
  // > swaps the operands of lessThan, and <= and >= negate it: a <= b is not (b < a).
  if (op == ">")
    return Value::boolean(lessThan(right, left, m_budget));
  if (op == "<=")
    return Value::boolean(!lessThan(right, left, m_budget));
  if (op == ">=")
    return Value::boolean(!lessThan(left, right, m_budget));
  // The right operand is the container: 'x in y' asks whether y holds x.
  if (op == "in")
    return Value::boolean(contains(right, left, m_budget));
  if (op == "not in")
    return Value::boolean(!contains(right, left, m_budget));
  // Both sides go through toString, so ~ joins values of any type, unlike +.
  if (op == "~") {
    std::string joined = left.toString(m_budget);
    const std::string tail = right.toString(m_budget);
    Budget::checkValue(joined.size() + tail.size());
    m_budget.work(joined.size() + tail.size());
    joined += tail;
    return Value::string(std::move(joined));
  }
  // Equality and ~ above accept undefined operands; arithmetic rejects them here.
  if (left.isUndefined() || right.isUndefined()) {
    throw EvalError("undefined value used with '" + op + "'");
  }
  return arithmetic(op, left, right, m_budget);
}

Value Renderer::evaluateCall(const Expr& e) {
  const Expr& callee = *e.operands[0];
  List args;
  Kwargs kwargs;
  // For 'obj.name(...)', a method known to hasMethod takes precedence over an attribute of that
  // name, and it is called with the receiver object rather than the attribute's value.
  if (callee.kind == Expr::Kind::GetAttr) {
    const Value object = evaluate(*callee.operands[0]);
    if (hasMethod(object, callee.name)) {
      evaluateArguments(e, 1, args, kwargs);
      return callMethod(object, callee.name, args, kwargs, m_budget);
    }
  }
  // Otherwise the callee must evaluate to a Callable; the error quotes it when it is a plain name
  // or attribute.
  const Value function = evaluate(callee);
  if (function.kind() != Value::Kind::Callable) {
    const std::string name = callee.kind == Expr::Kind::Name || callee.kind == Expr::Kind::GetAttr
                                 ? "'" + callee.name + "'"
                                 : "value";
    throw EvalError(name + (function.isUndefined() ? " is undefined" : " is not callable"));
  }
  // Arguments are evaluated only once the callee is known to be callable.
  evaluateArguments(e, 1, args, kwargs);
  return function.asCallable()(args, kwargs);
}

}  // namespace penwhisk::runtime::jinja
