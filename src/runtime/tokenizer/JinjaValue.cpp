/*
 * Implements the template Value: factories that set one kind and its payload, Python truthiness,
 * str() and repr() printing through writeText, json.dumps-style output through writeJson, and the
 * structural checks equals(), holds() and find(). Printing and comparing recurse over lists and
 * mappings and charge every step to the caller's Budget, so cost follows the items and bytes
 * touched. Both printers throw EvalError past kMaxNesting levels. Strings, lists, mappings and
 * callables sit behind shared pointers, so copying a Value copies a pointer, and lists and
 * mappings alias.
 */
#include "runtime/tokenizer/JinjaValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace penwhisk::runtime::jinja {
namespace {

// Formats a double as Python prints floats, or with JSON's non-standard words for NaN and
// infinities when json is set; std::to_chars gives the shortest text that reads back to the same
// value. Text with neither '.' nor 'e' gains ".0" so it still reads as a float: for 2.0, to_chars
// writes "2" and the result is "2.0". Text with an exponent is left as it is.
std::string floatText(double d, bool json) {
  if (std::isnan(d))
    return json ? "NaN" : "nan";
  if (std::isinf(d))
    return d > 0 ? (json ? "Infinity" : "inf") : (json ? "-Infinity" : "-inf");
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos)
    text += ".0";
  return text;
}

void appendJsonString(std::string& out, const std::string& s) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Picks quotes as Python's repr() does: single quotes unless s has a single quote and no double
// quote, so it's becomes "it's". Only the chosen quote and the backslash get a backslash; other
// control bytes and 0x7F become \x escapes.
std::string pythonRepr(const std::string& s) {
  const bool useDouble = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
  const char quote = useDouble ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : s) {
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

}  // namespace

Value Value::none() {
  Value v;
  v.m_kind = Kind::None;
  return v;
}

Value Value::boolean(bool b) {
  Value v;
  v.m_kind = Kind::Bool;
  // Keeping the boolean in m_int as 0 or 1 lets equals() and asInt() treat it as the integer it
  // equals in Python.
  v.m_int = b ? 1 : 0;
  return v;
}

Value Value::integer(std::int64_t i) {
  Value v;
  v.m_kind = Kind::Int;
  v.m_int = i;
  return v;
}

Value Value::number(double d) {
  Value v;
  v.m_kind = Kind::Float;
  v.m_float = d;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.m_kind = Kind::String;
  v.m_string = std::make_shared<const std::string>(std::move(s));
  return v;
}

Value Value::list(List items) {
  Value v;
  v.m_kind = Kind::List;
  v.m_list = std::make_shared<List>(std::move(items));
  return v;
}

Value Value::object(Object items, bool isNamespace) {
  Value v;
  v.m_kind = Kind::Object;
  v.m_namespace = isNamespace;
  v.m_object = std::make_shared<Object>(std::move(items));
  return v;
}

Value Value::callable(Function fn) {
  Value v;
  v.m_kind = Kind::Callable;
  v.m_function = std::make_shared<const Function>(std::move(fn));
  return v;
}

bool Value::truthy() const {
  switch (m_kind) {
    case Kind::Undefined:
    case Kind::None:
      return false;
    case Kind::Bool:
    case Kind::Int:
      return m_int != 0;
    case Kind::Float:
      return m_float != 0.0;
    case Kind::String:
      return !m_string->empty();
    case Kind::List:
      return !m_list->empty();
    case Kind::Object:
      return !m_object->empty();
    case Kind::Callable:
      return true;
  }
  return false;
}

std::string Value::toString(Budget& budget) const {
  std::string out;
  writeText(out, false, 0, budget);
  return out;
}

std::string Value::repr(Budget& budget) const {
  std::string out;
  writeText(out, true, 0, budget);
  return out;
}

// Shared printer for str() (quoted false) and repr() (quoted true). Before each value it checks
// the text built so far against the value size limit and charges kItemBytes plus a string's
// length, so an oversized result is caught while it is being built. Items inside lists and
// mappings always print quoted, as in Python: a list of the string a and 1 prints ['a', 1]. The
// top value has depth 0.
void Value::writeText(std::string& out, bool quoted, int depth, Budget& budget) const {
  if (depth > kMaxNesting)
    throw EvalError("value nested too deeply to print");
  Budget::checkValue(out.size());
  budget.work(Budget::kItemBytes + (m_kind == Kind::String ? m_string->size() : 0));
  switch (m_kind) {
    case Kind::Undefined:
      out += quoted ? "Undefined" : "";
      return;
    case Kind::None:
      out += "None";
      return;
    case Kind::Bool:
      out += m_int != 0 ? "True" : "False";
      return;
    case Kind::Int:
      out += std::to_string(m_int);
      return;
    case Kind::Float:
      out += floatText(m_float, false);
      return;
    case Kind::String:
      out += quoted ? pythonRepr(*m_string) : *m_string;
      return;
    case Kind::Callable:
      out += "<function>";
      return;
    case Kind::List:
      out += '[';
      for (std::size_t i = 0; i < m_list->size(); ++i) {
        if (i > 0)
          out += ", ";
        (*m_list)[i].writeText(out, true, depth + 1, budget);
      }
      out += ']';
      return;
    case Kind::Object:
      // A namespace prints as a fixed marker, never its contents.
      if (m_namespace) {
        out += "<Namespace>";
        return;
      }
      out += '{';
      for (std::size_t i = 0; i < m_object->size(); ++i) {
        if (i > 0)
          out += ", ";
        out += pythonRepr((*m_object)[i].first) + ": ";
        (*m_object)[i].second.writeText(out, true, depth + 1, budget);
      }
      out += '}';
      return;
  }
}

std::string Value::toJson(int indent, Budget& budget) const {
  std::string out;
  writeJson(out, indent, 0, budget);
  return out;
}

// With a negative indent everything stays on one line with ", " between items; with indent n each
// item goes on its own line, indented n times its depth, and "," ends the line before it. For
// indent 2, [1, 2] becomes the four lines "[", "  1,", "  2", "]"; with no indent it is [1, 2].
// Indentation spaces are charged like written bytes.
void Value::writeJson(std::string& out, int indent, int depth, Budget& budget) const {
  if (depth > kMaxNesting)
    throw EvalError("value nested too deeply for tojson");
  Budget::checkValue(out.size());
  budget.work(Budget::kItemBytes + (m_kind == Kind::String ? m_string->size() : 0));
  const auto newline = [&](int level) {
    if (indent < 0)
      return;
    out += '\n';
    budget.work(static_cast<std::size_t>(indent * level));
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  // Python's separators: ", " without an indent, "," (then a line break) with one.
  const char* itemSeparator = indent < 0 ? ", " : ",";
  switch (m_kind) {
    case Kind::Undefined:
    case Kind::None:
      out += "null";
      return;
    case Kind::Bool:
      out += m_int != 0 ? "true" : "false";
      return;
    case Kind::Int:
      out += std::to_string(m_int);
      return;
    case Kind::Float:
      out += floatText(m_float, true);
      return;
    case Kind::String:
      appendJsonString(out, *m_string);
      return;
    // A callable, like none and undefined, has no JSON form and is written as null.
    case Kind::Callable:
      out += "null";
      return;
    case Kind::List:
      // Empty containers close at once, giving [] rather than a line break inside the brackets.
      if (m_list->empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < m_list->size(); ++i) {
        if (i > 0)
          out += itemSeparator;
        newline(depth + 1);
        (*m_list)[i].writeJson(out, indent, depth + 1, budget);
      }
      newline(depth);
      out += ']';
      return;
    case Kind::Object:
      if (m_object->empty()) {
        out += "{}";
        return;
      }
      out += '{';
      for (std::size_t i = 0; i < m_object->size(); ++i) {
        if (i > 0)
          out += itemSeparator;
        newline(depth + 1);
        appendJsonString(out, (*m_object)[i].first);
        out += ": ";
        (*m_object)[i].second.writeJson(out, indent, depth + 1, budget);
      }
      newline(depth);
      out += '}';
      return;
  }
}

bool Value::holds(const Object* target, Budget& budget) const {
  // Values form no cycles (holds() keeps namespace assignments from making one), so this ends;
  // shared items are visited once per path, which the budget bounds.
  budget.work(Budget::kItemBytes);
  if (m_kind == Kind::Object) {
    // Identity by pointer, not content: an equal but separate mapping does not count.
    if (m_object.get() == target)
      return true;
    for (const auto& [key, value] : *m_object) {
      if (value.holds(target, budget))
        return true;
    }
  }
  if (m_kind == Kind::List) {
    for (const Value& value : *m_list) {
      if (value.holds(target, budget))
        return true;
    }
  }
  return false;
}

bool Value::equals(const Value& other, Budget& budget) const {
  budget.work(Budget::kItemBytes);
  const auto numeric = [](Kind k) { return k == Kind::Bool || k == Kind::Int || k == Kind::Float; };
  // Bools, ints and floats compare across kinds as in Python: True equals 1, and 1 equals 1.0. Two
  // non-floats compare exactly through m_int; a pair with a float compares as doubles.
  if (numeric(m_kind) && numeric(other.m_kind)) {
    if (m_kind != Kind::Float && other.m_kind != Kind::Float)
      return m_int == other.m_int;
    return asFloat() == other.asFloat();
  }
  if (m_kind != other.m_kind)
    return false;
  switch (m_kind) {
    case Kind::Undefined:
    case Kind::None:
      return true;
    case Kind::String:
      budget.work(std::min(m_string->size(), other.m_string->size()));
      return *m_string == *other.m_string;
    case Kind::List:
      if (m_list->size() != other.m_list->size())
        return false;
      for (std::size_t i = 0; i < m_list->size(); ++i) {
        if (!(*m_list)[i].equals((*other.m_list)[i], budget))
          return false;
      }
      return true;
    case Kind::Object:
      // Equal sizes plus each key of this mapping found in the other with an equal value; key
      // order does not matter.
      if (m_object->size() != other.m_object->size())
        return false;
      for (const auto& [key, value] : *m_object) {
        const Value* theirs = other.find(key);
        if (theirs == nullptr || !value.equals(*theirs, budget))
          return false;
      }
      return true;
    case Kind::Callable:
      // Callables are equal only when they share one stored function, that is, when one Value is a
      // copy of the other.
      return m_function == other.m_function;
    default:
      return false;
  }
}

// Linear scan in insertion order; the first entry with the key wins.
const Value* Value::find(std::string_view key) const {
  if (m_kind != Kind::Object)
    return nullptr;
  for (const auto& [k, v] : *m_object) {
    if (k == key)
      return &v;
  }
  return nullptr;
}

std::string Value::typeName() const {
  switch (m_kind) {
    case Kind::Undefined:
      return "undefined";
    case Kind::None:
      return "none";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Float:
      return "float";
    case Kind::String:
      return "string";
    case Kind::List:
      return "list";
    case Kind::Object:
      return m_namespace ? "namespace" : "mapping";
    case Kind::Callable:
      return "function";
  }
  return "value";
}

}  // namespace penwhisk::runtime::jinja
