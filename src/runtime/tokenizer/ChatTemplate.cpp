/*
 * Parses a Jinja chat template once with block trimming and left-stripping, then renders it on
 * each call. render turns messages into a list of objects with string fields, adds the set
 * variables, add_generation_prompt and helper callables (raise_exception, namespace and, when a
 * clock is set, strftime_now) as globals, and evaluates the parsed body against them. Impl keeps
 * the jinja types behind a pointer.
 */
#include "runtime/tokenizer/ChatTemplate.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "runtime/tokenizer/JinjaBuiltins.h"
#include "runtime/tokenizer/JinjaLexer.h"
#include "runtime/tokenizer/JinjaParser.h"
#include "runtime/tokenizer/JinjaRenderer.h"
#include "runtime/tokenizer/TokenizerError.h"

namespace penwhisk::runtime {

using jinja::Kwargs;
using jinja::List;
using jinja::Object;
using jinja::Value;

struct ChatTemplate::Impl {
  jinja::Body body;
  std::map<std::string, std::string> variables;
  // setClock can replace this or clear it; with an empty clock strftime_now is not defined at all.
  Clock clock = [] { return std::chrono::system_clock::now(); };
};

namespace {

constexpr std::size_t kMaxTimeFormatBytes = 1024;

// strftime in the C locale, as Python's datetime.strftime gives it in a process that never
// set a locale; the desktop's own locale would turn "Dec" into another language.
std::string formatTime(std::chrono::system_clock::time_point when, const std::string& format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // The time zone is the process's local one; only the text of names is fixed to the C locale.
  localtime_r(&seconds, &local);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::put_time(&local, format.c_str());
  return out.str();
}

}  // namespace

// Lexing and parsing happen here once, so a broken template fails at construction and render
// reuses the parsed body.
ChatTemplate::ChatTemplate(std::string_view source) : m_impl(std::make_unique<Impl>()) {
  jinja::LexOptions options;
  options.trimBlocks = true;
  options.lstripBlocks = true;
  m_impl->body = jinja::parse(jinja::lex(source, options));
}

// Defaulted here, where Impl is complete, because unique_ptr needs the complete type to move and
// destroy it.
ChatTemplate::ChatTemplate(ChatTemplate&&) noexcept = default;
ChatTemplate& ChatTemplate::operator=(ChatTemplate&&) noexcept = default;
ChatTemplate::~ChatTemplate() = default;

void ChatTemplate::setVariable(const std::string& name, const std::string& value) {
  m_impl->variables[name] = value;
}

void ChatTemplate::setClock(Clock clock) {
  m_impl->clock = std::move(clock);
}

std::string ChatTemplate::render(const std::vector<Message>& messages,
                                 bool addGenerationPrompt) const {
  List messageList;
  for (const Message& message : messages) {
    // "role" and "content" first, in the order callers write them (tojson and printing show it).
    Object fields;
    for (const char* key : {"role", "content"}) {
      const auto it = message.find(key);
      if (it != message.end())
        fields.emplace_back(it->first, Value::string(it->second));
    }
    // Other keys follow in the order the message map yields them.
    for (const auto& [key, value] : message) {
      if (key != "role" && key != "content")
        fields.emplace_back(key, Value::string(value));
    }
    messageList.push_back(Value::object(std::move(fields)));
  }

  Object globals;
  for (const auto& [name, value] : m_impl->variables)
    globals.emplace_back(name, Value::string(value));
  globals.emplace_back("messages", Value::list(std::move(messageList)));
  globals.emplace_back("add_generation_prompt", Value::boolean(addGenerationPrompt));
  globals.emplace_back(
      "raise_exception", Value::callable([](const List& args, const Kwargs&) -> Value {
        // A fresh budget, used only to print the first argument into the error text.
        jinja::Budget printing;
        throw ChatTemplateError("chat template raised an error: " +
                                (args.empty() ? std::string() : args[0].toString(printing)));
      }));
  globals.emplace_back("namespace", Value::callable([](const List& args, const Kwargs& kwargs) {
                         if (!args.empty())
                           throw jinja::EvalError("namespace() takes keyword arguments only");
                         // The object's fields are the keyword arguments, in the order they were
                         // given.
                         return Value::object(Object(kwargs.begin(), kwargs.end()), true);
                       }));
  if (m_impl->clock) {
    // A copy of the clock, so the callable holds its own and does not refer to Impl.
    const Clock clock = m_impl->clock;
    globals.emplace_back("strftime_now", Value::callable([clock](const List& args, const Kwargs&) {
                           if (args.empty() || !args[0].isString()) {
                             throw jinja::EvalError("strftime_now needs a format string");
                           }
                           // Each conversion can print dozens of bytes: a long format would
                           // build text past every limit before the renderer could check it.
                           if (args[0].asString().size() > kMaxTimeFormatBytes) {
                             throw jinja::EvalError("strftime_now format exceeds the limit of " +
                                                    std::to_string(kMaxTimeFormatBytes) + " bytes");
                           }
                           return Value::string(formatTime(clock(), args[0].asString()));
                         }));
  }
  // A new renderer per call, so each render evaluates the body against a fresh set of globals.
  return jinja::Renderer(globals).render(m_impl->body);
}

}  // namespace penwhisk::runtime
