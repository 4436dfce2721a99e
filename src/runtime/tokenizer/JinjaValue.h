#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/tokenizer/JinjaBudget.h"

namespace penwhisk::runtime::jinja {

/// An error while evaluating; the renderer adds the template line to it.
class EvalError final : public std::runtime_error {
 public:
  explicit EvalError(const std::string& message) : std::runtime_error(message) {}
};

class Value;
using List = std::vector<Value>;
/// Keys keep their order of insertion, as Python dicts do (tojson writes them in that order).
using Object = std::vector<std::pair<std::string, Value>>;
using Kwargs = std::vector<std::pair<std::string, Value>>;
using Function = std::function<Value(const List& args, const Kwargs& kwargs)>;

/// A template value with Python's and Jinja's semantics: undefined, none, booleans, integers,
/// floats, strings, lists, mappings (also namespace() objects) and callables. Lists and
/// mappings are shared by reference, as in Python.
class Value final {
 public:
  enum class Kind { Undefined, None, Bool, Int, Float, String, List, Object, Callable };

  Value() = default;  // undefined
  static Value none();
  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  static Value number(double d);
  static Value string(std::string s);
  static Value list(List items);
  static Value object(Object items, bool isNamespace = false);
  static Value callable(Function fn);

  Kind kind() const { return m_kind; }
  bool isUndefined() const { return m_kind == Kind::Undefined; }
  bool isNone() const { return m_kind == Kind::None; }
  bool isString() const { return m_kind == Kind::String; }
  bool isNumber() const { return m_kind == Kind::Int || m_kind == Kind::Float; }
  bool isNamespace() const { return m_kind == Kind::Object && m_namespace; }

  bool asBool() const { return m_int != 0; }
  std::int64_t asInt() const { return m_int; }
  double asFloat() const { return m_kind == Kind::Float ? m_float : static_cast<double>(m_int); }
  const std::string& asString() const { return *m_string; }
  List& asList() const { return *m_list; }
  Object& asObject() const { return *m_object; }
  const Function& asCallable() const { return *m_function; }

  /// Python truth value (undefined is false).
  bool truthy() const;
  /// Python str(); undefined is the empty string. Throws EvalError for values nested past
  /// kMaxNesting or printing longer than Budget::kMaxValueBytes. Printing charges each value
  /// and byte written to the budget.
  std::string toString(Budget& budget) const;
  /// Python repr(), used for items inside printed lists and dicts.
  std::string repr(Budget& budget) const;
  /// json.dumps(ensure_ascii=False) with an indent (negative: none).
  std::string toJson(int indent, Budget& budget) const;
  /// Python ==; each item and byte compared is charged to the budget.
  bool equals(const Value& other, Budget& budget) const;
  /// Whether this value is, or holds at any depth, the given mapping (cycle check); each item
  /// visited is charged to the budget.
  bool holds(const Object* target, Budget& budget) const;
  /// Mapping lookup; nullptr when absent or not a mapping.
  const Value* find(std::string_view key) const;
  /// Name of the kind for error messages.
  std::string typeName() const;

  static constexpr int kMaxNesting = 100;

 private:
  void writeText(std::string& out, bool quoted, int depth, Budget& budget) const;
  void writeJson(std::string& out, int indent, int depth, Budget& budget) const;

  Kind m_kind = Kind::Undefined;
  bool m_namespace = false;
  std::int64_t m_int = 0;  // also holds the boolean
  double m_float = 0;
  std::shared_ptr<const std::string> m_string;
  std::shared_ptr<List> m_list;
  std::shared_ptr<Object> m_object;
  std::shared_ptr<const Function> m_function;
};

}  // namespace penwhisk::runtime::jinja
