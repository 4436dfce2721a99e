#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/tokenizer/JinjaAst.h"
#include "runtime/tokenizer/JinjaBudget.h"

namespace penwhisk::runtime::jinja {

/// Runs a parsed template against a set of global variables. Throws ChatTemplateError (with the
/// template line) when evaluation fails, the template raises an exception itself, or it goes
/// past a limit of its Budget. One renderer renders once.
class Renderer final {
 public:
  explicit Renderer(const Object& globals);

  std::string render(const Body& body);

 private:
  using Scope = std::unordered_map<std::string, Value>;

  void execute(const Body& body, std::string& out);
  void executeNode(const Node& node, std::string& out);
  void executeFor(const Node& node, std::string& out);
  void executeSet(const Node& node);

  Value evaluate(const Expr& e);
  Value evaluateBinary(const Expr& e);
  Value evaluateCall(const Expr& e);
  Value lookup(const std::string& name) const;
  void evaluateArguments(const Expr& e, std::size_t first, List& args, Kwargs& kwargs);

  std::vector<Scope> m_scopes;
  Budget m_budget;
};

}  // namespace penwhisk::runtime::jinja
