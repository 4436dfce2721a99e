/*
 * Implements the filters, tests, Python-style string and mapping methods, iteration and length
 * that template evaluation calls on Values. Strings are walked as UTF-8 with utf8::sequenceLength,
 * and a reported length of 0 is raised to 1 so scanning always advances, even through bytes it
 * cannot decode. Every operation charges the Budget for what it reads or builds. join, split,
 * replace and string iteration also check the size of the string or list they are growing before
 * each append, so an oversized result throws EvalError before it is allocated. applyFilter and
 * callMethod dispatch on the name and throw EvalError for names they do not handle.
 */
#include "runtime/tokenizer/JinjaBuiltins.h"

#include <utf8proc.h>

#include <algorithm>

#include "runtime/tokenizer/Utf8.h"

namespace penwhisk::runtime::jinja {
namespace {

// A byte whose sequence length comes back as 0 or 1 becomes a code point of its own byte value.
// For example, "é!" (2 + 1 bytes) gives two code points.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t len = std::max<std::size_t>(1, utf8::sequenceLength(s, pos));
    out.push_back(len == 1 ? static_cast<unsigned char>(s[pos]) : utf8::decodeAt(s, pos, len));
    pos += len;
  }
  return out;
}

// Python's str.strip family: whitespace when chars is absent, else any of chars.
std::string strip(const std::string& s, const Value* chars, bool left, bool right, Budget& budget) {
  // Charged up front for decoding and for the (offset, code point) pair stored per character,
  // since chars32 can hold one pair per byte.
  budget.work(s.size() * (Budget::kDecodeCost + sizeof(std::pair<std::size_t, char32_t>)));
  if (chars != nullptr && chars->isString())
    budget.work(chars->asString().size() * (Budget::kDecodeCost + sizeof(char32_t)));
  const std::vector<char32_t> set = chars != nullptr && chars->isString()
                                        ? codePoints(chars->asString())
                                        : std::vector<char32_t>{};
  // A chars argument that is missing or not a string strips whitespace instead, as Python's
  // default does.
  const bool useSet = chars != nullptr && chars->isString();
  const auto strippable = [&](char32_t cp) {
    return useSet ? std::find(set.begin(), set.end(), cp) != set.end() : utf8::isPythonSpace(cp);
  };
  // Byte offsets are kept beside the code points so that the trim is decided on characters but the
  // result is cut from s by bytes.
  std::vector<std::pair<std::size_t, char32_t>> chars32;  // (byte offset, code point)
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t len = std::max<std::size_t>(1, utf8::sequenceLength(s, pos));
    chars32.emplace_back(
        pos, len == 1 ? static_cast<unsigned char>(s[pos]) : utf8::decodeAt(s, pos, len));
    pos += len;
  }
  std::size_t first = 0;
  std::size_t last = chars32.size();
  while (left && first < last && strippable(chars32[first].second))
    ++first;
  // The right-hand loop stops at first, so a string made only of strippable characters ends with
  // first == last and returns empty.
  while (right && last > first && strippable(chars32[last - 1].second))
    --last;
  if (first == last)
    return "";
  const std::size_t begin = chars32[first].first;
  // end is the offset of the first code point removed on the right, or the full size when none was
  // removed. For example, " ab " has characters at offsets 0..3; first=1 and last=3 give bytes
  // 1..3, which is "ab".
  const std::size_t end = last == chars32.size() ? s.size() : chars32[last].first;
  return s.substr(begin, end - begin);
}

// A positional argument wins over the keyword; with neither present the result is null. The
// pointer points into args or kwargs, so it must not outlive them.
const Value* argument(const List& args, const Kwargs& kwargs, std::size_t index, const char* name) {
  if (index < args.size())
    return &args[index];
  for (const auto& [key, value] : kwargs) {
    if (key == name)
      return &value;
  }
  return nullptr;
}

const std::string& needString(const Value* v, const char* what) {
  if (v == nullptr || !v->isString())
    throw EvalError(std::string(what) + " needs a string");
  return v->asString();
}

// A list of affixes matches when any one of them does, and each item must be a string or
// needString throws. An affix longer than s never matches.
bool affixMatch(const std::string& s, const Value& affix, bool prefix) {
  const auto one = [&](const Value& v) {
    const std::string& a = needString(&v, prefix ? "startswith" : "endswith");
    if (a.size() > s.size())
      return false;
    return prefix ? s.compare(0, a.size(), a) == 0
                  : s.compare(s.size() - a.size(), a.size(), a) == 0;
  };
  if (affix.kind() == Value::Kind::List) {
    return std::any_of(affix.asList().begin(), affix.asList().end(), one);
  }
  return one(affix);
}

// Follows Python's str.split. With no separator, or None, it splits on runs of Unicode whitespace
// and produces no empty parts. With a separator, empty parts are kept. A negative maxSplit means
// no limit.
List split(const std::string& s, const Value* sep, std::int64_t maxSplit, Budget& budget) {
  budget.work(s.size() * Budget::kDecodeCost);
  List parts;
  const auto add = [&](std::string part) {
    // Each new part is checked as one more list item before it is added, so a huge split throws
    // before the list passes kMaxValueBytes.
    Budget::checkListValue(parts.size() + 1);
    budget.work(Budget::kItemBytes + part.size());
    parts.push_back(Value::string(std::move(part)));
  };
  if (sep == nullptr || sep->isNone()) {
    std::size_t pos = 0;
    // Returns (byte length, is whitespace), so the loops can step over whole characters.
    const auto isSpace = [&](std::size_t at) {
      const std::size_t len = std::max<std::size_t>(1, utf8::sequenceLength(s, at));
      return std::pair{len, utf8::isPythonSpace(len == 1 ? static_cast<unsigned char>(s[at])
                                                         : utf8::decodeAt(s, at, len))};
    };
    while (pos < s.size()) {
      while (pos < s.size() && isSpace(pos).second)
        pos += isSpace(pos).first;
      if (pos >= s.size())
        break;
      // Once maxSplit parts exist, the rest of the string becomes the last part with only its
      // trailing whitespace stripped. For example, "a b  c " with maxsplit 1 gives ["a", "b  c"].
      if (maxSplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxSplit) {
        add(strip(s.substr(pos), nullptr, false, true, budget));
        break;
      }
      const std::size_t start = pos;
      while (pos < s.size() && !isSpace(pos).second)
        pos += isSpace(pos).first;
      add(s.substr(start, pos - start));
    }
    return parts;
  }
  const std::string& separator = needString(sep, "split");
  // With an empty separator, find would match at start every time without advancing, so it is
  // rejected, as Python rejects it.
  if (separator.empty())
    throw EvalError("split: empty separator");
  std::size_t start = 0;
  // The remainder after the last cut is always added, even when it is empty. For example, "a,b,"
  // split on "," gives ["a", "b", ""].
  while (maxSplit < 0 || static_cast<std::int64_t>(parts.size()) < maxSplit) {
    const std::size_t at = s.find(separator, start);
    if (at == std::string::npos)
      break;
    add(s.substr(start, at - start));
    start = at + separator.size();
  }
  add(s.substr(start));
  return parts;
}

// Maps one code point to one code point with utf8proc's case functions. The result can need more
// UTF-8 bytes than the input, so its size is checked once it is built.
std::string mapCase(const std::string& s, bool upper, Budget& budget) {
  budget.work(s.size() * (Budget::kDecodeCost + sizeof(char32_t) + 1));
  std::string out;
  out.reserve(s.size());
  for (const char32_t cp : codePoints(s)) {
    const auto c = static_cast<utf8proc_int32_t>(cp);
    utf8::append(out, static_cast<char32_t>(upper ? utf8proc_toupper(c) : utf8proc_tolower(c)));
  }
  Budget::checkValue(out.size());
  return out;
}

}  // namespace

// Returns a copy of the items. A list is charged kItemBytes per item, an object yields its keys in
// the order the Object is traversed, and a string yields one string per UTF-8 character.
List iterate(const Value& value, Budget& budget) {
  switch (value.kind()) {
    case Value::Kind::Undefined:
      return {};
    case Value::Kind::List:
      budget.work(value.asList().size() * Budget::kItemBytes);
      return value.asList();
    case Value::Kind::Object: {
      List keys;
      for (const auto& [key, item] : value.asObject()) {
        budget.work(Budget::kItemBytes + key.size());
        keys.push_back(Value::string(key));
      }
      return keys;
    }
    case Value::Kind::String: {
      List chars;
      const std::string& s = value.asString();
      std::size_t pos = 0;
      while (pos < s.size()) {
        // Checked per character, so a long string cannot expand into a list whose item footprint
        // exceeds kMaxValueBytes.
        Budget::checkListValue(chars.size() + 1);
        budget.work(Budget::kItemBytes + Budget::kDecodeCost);
        const std::size_t len = std::max<std::size_t>(1, utf8::sequenceLength(s, pos));
        chars.push_back(Value::string(s.substr(pos, len)));
        pos += len;
      }
      return chars;
    }
    default:
      throw EvalError("'" + value.typeName() + "' object is not iterable");
  }
}

// A string's length counts characters, not bytes, so "héllo" (6 bytes) has length 5. Undefined has
// length 0, as Jinja's Undefined does.
std::int64_t length(const Value& value, Budget& budget) {
  switch (value.kind()) {
    case Value::Kind::Undefined:
      return 0;
    case Value::Kind::String: {
      const std::string& s = value.asString();
      budget.work(s.size() * Budget::kDecodeCost);
      std::int64_t count = 0;
      for (std::size_t pos = 0; pos < s.size(); ++count)
        pos += std::max<std::size_t>(1, utf8::sequenceLength(s, pos));
      return count;
    }
    case Value::Kind::List:
      return static_cast<std::int64_t>(value.asList().size());
    case Value::Kind::Object:
      return static_cast<std::int64_t>(value.asObject().size());
    default:
      throw EvalError("object of type '" + value.typeName() + "' has no length");
  }
}

// Dispatches on the filter name. Each branch reads its positional argument or, failing that, the
// keyword Jinja uses for it (chars, indent, default_value, boolean, d).
Value applyFilter(const std::string& name, const Value& subject, const List& args,
                  const Kwargs& kwargs, Budget& budget) {
  if (name == "trim") {
    return Value::string(
        strip(subject.toString(budget), argument(args, kwargs, 0, "chars"), true, true, budget));
  }
  if (name == "length" || name == "count")
    return Value::integer(length(subject, budget));
  if (name == "tojson") {
    if (subject.isUndefined())
      throw EvalError("tojson of an undefined value");
    const Value* indent = argument(args, kwargs, 0, "indent");
    // An integer indent is clamped to 0..64. Anything else, including no indent at all, passes -1
    // to toJson.
    const int spaces = indent != nullptr && indent->kind() == Value::Kind::Int
                           ? static_cast<int>(std::clamp<std::int64_t>(indent->asInt(), 0, 64))
                           : -1;
    return Value::string(subject.toJson(spaces, budget));
  }
  if (name == "string")
    return Value::string(subject.toString(budget));
  if (name == "default" || name == "d") {
    const Value* fallback = argument(args, kwargs, 0, "default_value");
    const Value* boolean = argument(args, kwargs, 1, "boolean");
    // Without a truthy boolean, only an undefined subject is replaced, so none, "" and false pass
    // through unchanged. With one, any falsy subject is replaced. With no fallback, the
    // replacement is the empty string.
    const bool useFallback =
        subject.isUndefined() || (boolean != nullptr && boolean->truthy() && !subject.truthy());
    if (!useFallback)
      return subject;
    return fallback != nullptr ? *fallback : Value::string("");
  }
  if (name == "join") {
    const Value* sep = argument(args, kwargs, 0, "d");
    // The separator goes through toString, so a separator that is not a string is joined as its
    // text.
    const std::string separator = sep != nullptr ? sep->toString(budget) : "";
    std::string out;
    const List items = iterate(subject, budget);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string piece = items[i].toString(budget);
      // The combined length is checked before each append, so an oversized join throws before the
      // string grows.
      Budget::checkValue(out.size() + (i > 0 ? separator.size() : 0) + piece.size());
      budget.work(separator.size() + piece.size());
      if (i > 0)
        out += separator;
      out += piece;
    }
    return Value::string(std::move(out));
  }
  if (name == "lower" || name == "upper") {
    return Value::string(mapCase(subject.toString(budget), name == "upper", budget));
  }
  if (name == "first" || name == "last") {
    // Iterates the whole subject even for first. An empty sequence gives a default-constructed
    // Value.
    const List items = iterate(subject, budget);
    if (items.empty())
      return Value();
    return name == "first" ? items.front() : items.back();
  }
  if (name == "list")
    return Value::list(iterate(subject, budget));
  // Delegates to the items method, so only mappings that have it succeed; anything else throws in
  // callMethod.
  if (name == "items")
    return callMethod(subject, "items", {}, {}, budget);
  throw EvalError("unknown filter '" + name + "'");
}

// Most tests look only at the subject's kind. eq, equalto and sameas compare with args[0] through
// Value::equals, so sameas here is value equality.
bool applyTest(const std::string& name, const Value& subject, const List& args, Budget& budget) {
  using K = Value::Kind;
  const K k = subject.kind();
  if (name == "defined")
    return k != K::Undefined;
  if (name == "undefined")
    return k == K::Undefined;
  if (name == "none")
    return k == K::None;
  if (name == "mapping")
    return k == K::Object;
  // Jinja's Undefined can be iterated (as nothing) and has a length, so it passes these two.
  if (name == "iterable" || name == "sequence") {
    return k == K::List || k == K::Object || k == K::String || k == K::Undefined;
  }
  if (name == "string")
    return k == K::String;
  if (name == "number")  // Python's bool is a number too
    return k == K::Int || k == K::Float || k == K::Bool;
  if (name == "integer")
    return k == K::Int;
  if (name == "float")
    return k == K::Float;
  if (name == "boolean")
    return k == K::Bool;
  // Only a Bool can pass true or false, so the integer 1 is not true.
  if (name == "true")
    return k == K::Bool && subject.asBool();
  if (name == "false")
    return k == K::Bool && !subject.asBool();
  if (name == "callable")
    return k == K::Callable;
  if (name == "eq" || name == "equalto" || name == "sameas") {
    if (args.empty())
      throw EvalError("test '" + name + "' needs an argument");
    return subject.equals(args[0], budget);
  }
  throw EvalError("unknown test '" + name + "'");
}

bool hasMethod(const Value& object, const std::string& name) {
  static const char* const kString[] = {"strip", "lstrip", "rstrip", "startswith", "endswith",
                                        "split", "upper",  "lower",  "replace"};
  static const char* const kObject[] = {"items", "keys", "values", "get"};
  if (object.isString()) {
    return std::find(std::begin(kString), std::end(kString), name) != std::end(kString);
  }
  // Namespace values have kind Object but report no methods.
  if (object.kind() == Value::Kind::Object && !object.isNamespace()) {
    return std::find(std::begin(kObject), std::end(kObject), name) != std::end(kObject);
  }
  return false;
}

// Handles strings and mappings. Any other kind, or a name not listed here, ends in the EvalError
// at the bottom.
Value callMethod(const Value& object, const std::string& name, const List& args,
                 const Kwargs& kwargs, Budget& budget) {
  if (object.isString()) {
    const std::string& s = object.asString();
    if (name == "strip" || name == "lstrip" || name == "rstrip") {
      const Value* chars = argument(args, kwargs, 0, "chars");
      // chars=None counts as absent, so whitespace is stripped, as in Python.
      if (chars != nullptr && chars->isNone())
        chars = nullptr;
      return Value::string(strip(s, chars, name != "rstrip", name != "lstrip", budget));
    }
    if (name == "startswith" || name == "endswith") {
      // Both startswith and endswith read the keyword "prefix".
      const Value* affix = argument(args, kwargs, 0, "prefix");
      if (affix == nullptr)
        throw EvalError(name + " needs an argument");
      // Charged kItemBytes per item for a list of affixes, or the affix's byte size for a string.
      budget.work(affix->kind() == Value::Kind::List
                      ? affix->asList().size() * Budget::kItemBytes
                      : (affix->isString() ? affix->asString().size() : 0));
      return Value::boolean(affixMatch(s, *affix, name == "startswith"));
    }
    if (name == "split") {
      const Value* max = argument(args, kwargs, 1, "maxsplit");
      return Value::list(
          split(s, argument(args, kwargs, 0, "sep"),
                max != nullptr && max->kind() == Value::Kind::Int ? max->asInt() : -1, budget));
    }
    if (name == "upper" || name == "lower")
      return Value::string(mapCase(s, name == "upper", budget));
    if (name == "replace") {
      const std::string& from = needString(argument(args, kwargs, 0, "old"), "replace");
      const std::string& to = needString(argument(args, kwargs, 1, "new"), "replace");
      // An empty pattern is rejected, because find would keep matching at start without advancing.
      if (from.empty())
        throw EvalError("replace: empty pattern");
      budget.work(s.size());
      std::string out;
      std::size_t start = 0;
      for (std::size_t at; (at = s.find(from, start)) != std::string::npos;
           start = at + from.size()) {
        // The output size is checked before each piece is appended, and once more before the tail
        // is added.
        Budget::checkValue(out.size() + (at - start) + to.size());
        budget.work(Budget::kItemBytes + to.size());
        out.append(s, start, at - start);
        out += to;
      }
      Budget::checkValue(out.size() + (s.size() - start));
      out.append(s, start);
      return Value::string(std::move(out));
    }
  } else if (object.kind() == Value::Kind::Object) {
    const Object& items = object.asObject();
    // Every mapping method is charged per item, get included.
    budget.work(items.size() * Budget::kItemBytes);
    if (name == "items") {
      List out;
      for (const auto& [key, value] : items)
        out.push_back(Value::list({Value::string(key), value}));
      return Value::list(std::move(out));
    }
    if (name == "keys" || name == "values") {
      List out;
      for (const auto& [key, value] : items)
        out.push_back(name == "keys" ? Value::string(key) : value);
      return Value::list(std::move(out));
    }
    if (name == "get") {
      const Value* key = argument(args, kwargs, 0, "key");
      // The key must be a string. A missing key gives the default argument, or None when there is
      // none, never undefined.
      const Value* found = object.find(needString(key, "get"));
      if (found != nullptr)
        return *found;
      const Value* fallback = argument(args, kwargs, 1, "default");
      return fallback != nullptr ? *fallback : Value::none();
    }
  }
  throw EvalError("'" + object.typeName() + "' object has no method '" + name + "'");
}

}  // namespace penwhisk::runtime::jinja
