#pragma once

#include <string>

#include "runtime/tokenizer/JinjaValue.h"

namespace penwhisk::runtime::jinja {

// Each operation charges what it reads and builds to the budget and checks the size of what it
// builds before building it.

/// subject | name(args): trim, length/count, tojson(indent), string, default/d, join, lower,
/// upper, first, last, list, items.
Value applyFilter(const std::string& name, const Value& subject, const List& args,
                  const Kwargs& kwargs, Budget& budget);

/// subject is name(args): defined, undefined, none, mapping, iterable, sequence, string,
/// number, integer, float, boolean, true, false, callable.
bool applyTest(const std::string& name, const Value& subject, const List& args, Budget& budget);

/// Whether object.name(...) is one of the Python methods templates use: on strings strip,
/// lstrip, rstrip, startswith, endswith, split, upper, lower, replace; on mappings items, keys,
/// values, get.
bool hasMethod(const Value& object, const std::string& name);
Value callMethod(const Value& object, const std::string& name, const List& args,
                 const Kwargs& kwargs, Budget& budget);

/// Items of a value when iterated: list items, mapping keys, string characters; undefined is
/// empty. Throws EvalError for anything else.
List iterate(const Value& value, Budget& budget);

/// Python len(); throws EvalError where it has none.
std::int64_t length(const Value& value, Budget& budget);

}  // namespace penwhisk::runtime::jinja
