#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TestData.h"
#include "runtime/tokenizer/ChatTemplate.h"
#include "runtime/tokenizer/Tokenizer.h"
#include "runtime/tokenizer/TokenizerError.h"

namespace penwhisk::runtime {
namespace {

using Messages = std::vector<ChatTemplate::Message>;

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Messages messagesOf(const nlohmann::json& list) {
  Messages messages;
  for (const auto& m : list)
    messages.push_back(m.get<ChatTemplate::Message>());
  return messages;
}

// 13 Dec 2026 at noon UTC: the same calendar day in every time zone CI might use.
std::chrono::system_clock::time_point fixedDay() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1797163200));
}

// Every golden rendering, with strftime_now undefined or returning the golden date, and the
// tokens applyChatTemplate gives for it.
TEST(ChatTemplate, RendersGoldenCasesOfBothFamilies) {
  const auto cases = testing::golden("golden_chat.json")["cases"];
  ASSERT_GE(cases.size(), 12u);
  for (const auto& c : cases) {
    const std::string family = c["template"];
    SCOPED_TRACE(family + " " + c["messages"].dump());
    Tokenizer& tokenizer = testing::tokenizerFor(family);
    if (c["strftime_now"].is_null()) {
      tokenizer.setClock({});
    } else {
      ASSERT_EQ(c["strftime_now"], "13 Dec 2026");
      tokenizer.setClock(fixedDay);
    }
    const Messages messages = messagesOf(c["messages"]);
    const std::string rendered = c["rendered"];
    EXPECT_EQ(tokenizer.renderChatTemplate(messages), rendered);
    EXPECT_EQ(tokenizer.applyChatTemplate(messages), tokenizer.encode(rendered, false));
  }
}

TEST(ChatTemplate, PromptTokensStartWithOneBeginToken) {
  Tokenizer& llama = testing::tokenizerFor("llama3");
  const auto ids = llama.applyChatTemplate({{{"role", "user"}, {"content", "Hi"}}});
  ASSERT_GT(ids.size(), 2u);
  EXPECT_EQ(ids[0], 128000);
  EXPECT_NE(ids[1], 128000);
  EXPECT_EQ(ids.back(), 271);  // "\n\n" after the assistant header
}

// Longer conversations (system, assistant with reasoning, two tool results) through the
// templates shipped as chat_template.jinja and those inside tokenizer_config.json.
TEST(ChatTemplate, RendersConversationsLikeJinja2) {
  const auto fixture = testing::golden("conversation_renderings.json");
  const Messages messages = messagesOf(fixture["messages"]);
  for (const std::string family : {"llama3", "qwen2"}) {
    const auto config =
        nlohmann::json::parse(readText(testing::familyDir(family) / "tokenizer_config.json"));
    const std::string bos =
        config["bos_token"].is_string() ? config["bos_token"].get<std::string>() : "";
    const std::pair<std::string, std::string> sources[] = {
        {"config", config["chat_template"].get<std::string>()},
        {"jinja", readText(testing::familyDir(family) / "chat_template.jinja")}};
    for (const auto& [kind, source] : sources) {
      SCOPED_TRACE(family + " " + kind);
      ChatTemplate chatTemplate(source);
      chatTemplate.setVariable("bos_token", bos);
      chatTemplate.setVariable("eos_token", config["eos_token"].get<std::string>());
      chatTemplate.setClock({});
      EXPECT_EQ(chatTemplate.render(messages, true),
                fixture["renderings"][family + "_" + kind].get<std::string>());
    }
  }
}

struct FeatureCase {
  const char* source;
  const char* expected;
};

// Small templates for each language feature, expected output from Jinja2 with the same options.
const FeatureCase kFeatures[] = {
    {R"j({% if true %}
  yes
{% endif %}
{{- ' x ' -}}
 end)j",
     R"j(  yes
 x end)j"},
    {R"j(a  {% if true %}b{% endif %}
  {% if true %}c{% endif %}
	{# note #}
d)j",
     R"j(a  bcd)j"},
    {R"j({# c #}
A{#- c -#}  B)j",
     R"j(AB)j"},
    {R"j({% for m in messages %}{{ loop.index0 }}{{ loop.index }}{{ loop.first }}{{ loop.last }}{{ m.role }}|{% endfor %})j",
     R"j(01TrueFalsesystem|12FalseTrueuser|)j"},
    {R"j({{ messages[1:]|length }}{{ messages[-1].content }}{% for x in [1,2,3,4][::-1] %}{{ x }}{% endfor %}{{ 'hello'[1:3] }}{{ 'héllo'[::-1] }}{{ [1,2,3][-2:] }}{{ 'abc'[5:] }})j",
     R"j(1Hi4321elolléh[2, 3])j"},
    {R"j({{ 'a' in 'cat' }}{{ 'role' in messages[0] }}{{ 3 not in [1,2] }}{{ 'x' in messages[0] }})j",
     R"j(TrueTrueTrueFalse)j"},
    {R"j({{ x is defined }}{{ none is none }}{{ messages[0] is mapping }}{{ 'a' is iterable }}{{ 'a' is string }}{{ 1 is string }}{{ false is false }}{{ messages is not none }})j",
     R"j(FalseTrueTrueTrueTrueFalseTrueTrue)j"},
    {R"j({{ '  hi 
'|trim }}|{{ messages|length }}|{{ {'a': [1, 2.5, none, true], 'b': 'x"yü\n'}|tojson }}|{{ [1,{'k':'v'},[]]|tojson(indent=2) }})j",
     R"j(hi|2|{"a": [1, 2.5, null, true], "b": "x\"yü\n"}|[
  1,
  {
    "k": "v"
  },
  []
])j"},
    {R"j({{ 'a' ~ 1 ~ none }}{{ 'x' + 'y' }}{{ 1 + 2 * 3 }}{{ 7 // 2 }}{{ -7 % 3 }}{{ 7 / 2 }}{{ 2 ** 3 }}{{ (1 + 2) * 3 }})j",
     R"j(a1Nonexy7323.589)j"},
    {R"j({% set ns = namespace(n=0, last='') %}{% for m in messages %}{% set ns.n = ns.n + 1 %}{% set ns.last = m.role %}{% endfor %}{{ ns.n }}{{ ns.last }})j",
     R"j(2user)j"},
    {R"j({% set x = 1 %}{% for m in messages %}{% set x = 2 %}{{ x }}{% endfor %}{{ x }}{% if true %}{% set y = 3 %}{% endif %}{{ y }})j",
     R"j(2213)j"},
    {R"j({% for m in messages %}{% if m.role == 'system' %}S{% elif m.role == 'user' %}U{% else %}O{% endif %}{% endfor %})j",
     R"j(SU)j"},
    {R"j({{ '  a b  '.strip() }}|{{ 'x,y'.split(',')[-1] }}|{{ 'abc'.startswith('ab') }}{{ 'abc'.endswith('x') }}|{{ '

hi
'.lstrip('
') }}|{{ ' a  b '.split() }}|{{ 'aXbX'.replace('X', '-') }})j",
     R"j(a b|y|TrueFalse|hi
|['a', 'b']|a-b-)j"},
    {R"j({{ 'y' if messages else 'n' }}{{ 'y' if none }}{{ 'a' if false else 'b' if true else 'c' }})j",
     R"j(yb)j"},
    {R"j([{{ nothing }}{{ messages[0].missing }}{{ nothing is defined }}{% for x in nothing %}X{% endfor %}{{ messages[7] }}])j",
     R"j([False])j"},
    {R"j({% for k, v in {'a': 1, 'b': 2}.items() %}{{ k }}={{ v }};{% endfor %})j",
     R"j(a=1;b=2;)j"},
    {R"j({{ [1, 'a', "it's", none, true, 1.5] }}{{ none }}{{ true }}{{ {'k': 'v'} }})j",
     R"j([1, 'a', "it's", None, True, 1.5]NoneTrue{'k': 'v'})j"},
    {R"j({{ 'it\'s\n' }}{{ "q\"" }}{{ 'tab\there' }})j",
     R"j(it's
q"tab	here)j"},
    {R"j({% for m in messages if m.role == 'user' %}{{ loop.length }}{{ m.content }}{% else %}none{% endfor %}{% for m in [] %}x{% else %}empty{% endfor %})j",
     R"j(1Hiempty)j"},
    {R"j(  {%+ if true %}x{% endif +%}
y
    {% if true %}
z
    {% endif %}
)j",
     R"j(  x
y
z
)j"},
    {R"j({{- bos_token }}{{ messages[0]['role']|upper }}{{ 'A'|lower }})j", R"j(<s>SYSTEMa)j"},
    {R"j({% if not (messages[0].role == 'user' or 'tool_calls' in messages[0]) %}ok{% endif %}{{ messages | length - 1 }}{{ not messages }})j",
     R"j(ok1False)j"},
    {R"j({% for v in [x, none, 'a', [], {}, 1, 1.5, true] %}{{ v is iterable }}{{ v is sequence }}{{ v is mapping }}{{ v is number }}{{ v is integer }}{{ v is float }}{{ v is boolean }}{{ v is string }}|{% endfor %})j",
     R"j(TrueTrueFalseFalseFalseFalseFalseFalse|FalseFalseFalseFalseFalseFalseFalseFalse|TrueTrueFalseFalseFalseFalseFalseTrue|TrueTrueFalseFalseFalseFalseFalseFalse|TrueTrueTrueFalseFalseFalseFalseFalse|FalseFalseFalseTrueTrueFalseFalseFalse|FalseFalseFalseTrueFalseTrueFalseFalse|FalseFalseFalseTrueFalseFalseTrueFalse|)j"},
    {R"j({{ 1 == 1.0 }}{{ true == 1 }}{{ 'a' < 'b' }}{{ [1,2] == [1,2] }}{{ none == none }}{{ x == x }}{{ 2 > 1.5 }}{{ 'a' != 'a' }})j",
     R"j(TrueTrueTrueTrueTrueTrueTrueFalse)j"},
    {R"j({{ 0.1 + 0.2 }}|{{ 1e3 }}|{{ 10 / 4 }}|{{ 3 * 1.5 }}|{{ -3 // 2 }}|{{ 2 ** -1 }}|{{ 1.0 }}|{{ 7 % -3 }})j",
     R"j(0.30000000000000004|1000.0|2.5|4.5|-2|0.5|1.0|-2)j"},
    {R"j({{ [1, 2.0, 'x', none, true, {'a': [1]}]|tojson }}|{{ {'b': 1, 'a': 2}|tojson(indent=1) }}|{{ 'ctl	'|tojson }}|{{ {}|tojson }}{{ []|tojson(indent=2) }})j",
     R"j([1, 2.0, "x", null, true, {"a": [1]}]|{
 "b": 1,
 "a": 2
}|"ctl\u0001\t"|{}[])j"},
    {R"j({{ 'a,b,,c'.split(',') }}{{ 'a b c'.split(' ', 1) }}{{ '  x  '.rstrip() }}|{{ 'xxhixx'.strip('x') }}{{ 'abc'.upper() }}{{ 'hello'.startswith(('x', 'he')) }})j",
     R"j(['a', 'b', '', 'c']['a', 'b c']  x|hiABCTrue)j"},
    {R"j({{ messages[0].get('role') }}{{ messages[0].get('nope', 'dflt') }}{{ messages[0].get('nope') }}{% for k in messages[0] %}{{ k }},{% endfor %}{{ messages[0].keys()|list }})j",
     R"j(systemdfltNonerole,content,['role', 'content'])j"},
    {R"j({{ x|default('d') }}{{ ''|default('e', true) }}{{ ''|default('e') }}{{ [1,2,3]|join('-') }}{{ [3,4]|first }}{{ [3,4]|last }}{{ 'abc'|length }}{{ 'héé'|length }})j",
     R"j(de1-2-33433)j"},
    {R"j({% set a = [1, 2, 3] %}{{ a[0] }}{{ a[-1] }}{{ a[1:] }}{{ a[:-1] }}{{ a[::2] }}{{ a[5] }}{{ a[-5:] }}{{ a[1:0] }}{{ a.0 }})j",
     R"j(13[2, 3][1, 2][1, 3][1, 2, 3][]1)j"},
    {R"j({% for m in messages %}{{ loop.revindex }}{{ loop.revindex0 }}{{ loop.length }}{% if loop.previtem is defined %}p{% endif %}{% if loop.nextitem is defined %}n{% endif %};{% endfor %})j",
     R"j(212n;102p;)j"},
    {R"j({% for m in messages %}{% for c in ['a','b'] %}{{ loop.index }}{{ m.role[0] }}{% endfor %}{{ loop.index }}{% endfor %})j",
     R"j(1s2s11u2u2)j"},
    {R"j({{ 'x' if 0 }}{{ 'y' if '' else 'z' }}{{ none or 'o' }}{{ 'a' and 'b' }}{{ 0 and 1 }}{{ [] or [1] }})j",
     R"j(zob0[1])j"},
    {R"j({{ messages[0] }}{{ messages[0]|string }}{{ none|string }}{{ 1.5|string }})j",
     R"j({'role': 'system', 'content': 'S'}{'role': 'system', 'content': 'S'}None1.5)j"},
    {R"j({%- for m in messages -%}
  {{ m.role }}
{%- endfor -%}
  END  
{#- trailing #})j",
     R"j(systemuserEND)j"},
    {R"j(text {{- ' x ' }} {{ 'y' -}}   
 z)j",
     R"j(text x  yz)j"},
    {R"j(  {% if true %}
    a
  {% endif %}
  {{ 'b' }}
  {% for x in [1] %}
  {{ x }}
  {% endfor %}
)j",
     R"j(    a
  b
  1
)j"},
    {R"j({% if true %}a{% elif undefined_thing.x %}b{% endif %}{% if false %}c{% elif true %}d{% else %}e{% endif %})j",
     R"j(ad)j"},
    {R"j({{ "double 'quoted'" }}{{ 'uni\u00e9' }}{{ 'a' 'b' }}{{ '\x41' }})j",
     R"j(double 'quoted'uniéabA)j"},
};

TEST(ChatTemplate, RendersEachFeatureLikeJinja2) {
  const Messages messages = {{{"role", "system"}, {"content", "S"}},
                             {{"role", "user"}, {"content", "Hi"}}};
  for (const FeatureCase& c : kFeatures) {
    SCOPED_TRACE(c.source);
    ChatTemplate chatTemplate(c.source);
    chatTemplate.setVariable("bos_token", "<s>");
    EXPECT_EQ(chatTemplate.render(messages, true), c.expected);
  }
}

TEST(ChatTemplate, StrftimeNowUsesTheInjectedClockInTheCLocale) {
  ChatTemplate chatTemplate(
      "{{ strftime_now('%d %b %Y|%A') if strftime_now is defined else 'none' }}");
  chatTemplate.setClock(fixedDay);
  EXPECT_EQ(chatTemplate.render({}, true), "13 Dec 2026|Sunday");
  chatTemplate.setClock({});
  EXPECT_EQ(chatTemplate.render({}, true), "none");
}

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += part;
  return out;
}

// Templates that must fail with a clear error, when parsed or when rendered.
TEST(ChatTemplate, RefusesBadTemplatesWithClearErrors) {
  struct Case {
    std::string source;
    std::string messagePart;
  };
  const Case parseErrors[] = {
      {"{% if x %}never closed", "endif"},
      {"{{ 1 + }}", "expected an expression"},
      {"{% macro f() %}{% endmacro %}", "unsupported tag 'macro'"},
      {"{{ 'abc'", "never closed"},
      {"{{ x }", "never closed"},
      {"{# comment", "comment is never closed"},
      {"line one\n{% for %}", "line 2"},
      {"{% endif %}", "unsupported tag 'endif'"},
      {"{{ a ; b }}", "unexpected character"},
      {"{{ " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }}", "nested too deeply"},
      {"{{ " + std::string(5000, '[') + std::string(5000, ']') + " }}", "nested too deeply"},
      {"{{ " + std::string(5000, '[') + " }}", "never closed"},
      {"{% set x %}block{% endset %}", "only '{% set name = value %}'"},
      // Long chains parse in loops but evaluate recursively: their height is bounded.
      {"{{ x" + repeated("|trim", 100000) + " }}", "nested too deeply"},
      {"{{ 1" + repeated(" + 1", 100000) + " }}", "nested too deeply"},
      {"{{ a" + repeated(".b", 100000) + " }}", "nested too deeply"},
  };
  for (const Case& c : parseErrors) {
    SCOPED_TRACE(c.source.substr(0, 60));
    try {
      ChatTemplate chatTemplate(c.source);
      ADD_FAILURE() << "parsed";
    } catch (const ChatTemplateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
  }

  const Case renderErrors[] = {
      {"{{ raise_exception('Only user and assistant roles are supported!') }}",
       "Only user and assistant roles are supported!"},
      {"{{ undefined_function() }}", "'undefined_function' is undefined"},
      {"\n\n{{ nothing.attr }}", "line 3"},
      {"{{ 1 + 'a' }}", "unsupported operand"},
      {"{{ [1][::0] }}", "step cannot be zero"},
      {"{% set ns = 1 %}{% set ns.a = 2 %}", "not a namespace"},
      {"{{ messages|frobnicate }}", "unknown filter"},
      {"{{ 1 // 0 }}", "division"},
      {"{% for x in none %}{% endfor %}", "not iterable"},
      {"{{ 9223372036854775807 + 1 }}", "overflow"},
      {"{{ 'x' * 100000000000 }}", "limit of 67108864 bytes"},
      {"{% set ns = namespace(a=1) %}{% set ns.a = [ns] %}", "inside itself"},
  };
  for (const Case& c : renderErrors) {
    SCOPED_TRACE(c.source);
    ChatTemplate chatTemplate(c.source);
    try {
      chatTemplate.render({{{"role", "user"}, {"content", "Hi"}}}, true);
      ADD_FAILURE() << "rendered";
    } catch (const ChatTemplateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
  }
}

// A template comes with the model's files: one that would loop or grow without bound stops at
// a limit of the render budget, and the error names it.
TEST(ChatTemplate, RunawayTemplatesStopAtTheLimitTheyReach) {
  // Sixteen loops over four messages, 4^16 iterations of the innermost body.
  const auto nestedLoops = [](const std::string& body) {
    std::string source;
    for (int i = 0; i < 16; ++i)
      source += "{% for m" + std::to_string(i) + " in messages %}";
    source += body;
    for (int i = 0; i < 16; ++i)
      source += "{% endfor %}";
    return source;
  };
  // 64 doublings of a value: the last ones would need more memory than any machine has.
  const auto doubling = [](const std::string& start, const std::string& step) {
    return "{% set ns = namespace(v=" + start +
           ") %}{% for a in messages %}{% for b in messages %}" +
           "{% for c in messages %}{% set ns.v = " + step + " %}{% endfor %}{% endfor %}" +
           "{% endfor %}{{ ns.v|length }}";
  };
  std::string sharedHalves;
  for (int i = 0; i < 40; ++i)
    sharedHalves += "{% set a = [a or 1, a or 1] %}{% set b = [b or 1, b or 1] %}";
  const std::string steps = "limit of 1000000 steps";
  const std::string valueBytes = "limit of 67108864 bytes";
  const std::string work = "limit of 268435456 units of work";
  const std::pair<std::string, std::string> cases[] = {
      {nestedLoops(""), work},
      {nestedLoops("{% if not not not not not not not not m0 %}{% endif %}"), steps},
      {doubling("'ab'", "ns.v ~ ns.v"), work},
      {doubling("[1]", "ns.v + ns.v"), work},
      {doubling("'ab'", "[ns.v, ns.v]|join"), work},
      {doubling("'ab'", "ns.v.replace('a', 'aa')"), work},
      {doubling("'ab'", "(ns.v ~ ns.v).split('a')|join('bb')"), work},
      // Lists that share their items stay small but take 2^40 steps to compare, walk or print.
      {sharedHalves + "{{ a == b }}", work},
      {doubling("[1]", "[ns.v, ns.v]"), work},
      {sharedHalves + "{{ a|tojson(indent=64) }}", valueBytes},
      // A large value read over and over: cheap in steps, not in work.
      {"{% set big = 'x' * 60000000 %}{% for m in messages %}{% for n in messages %}"
       "{% for o in messages %}{{ big|length }}{{ 'y' in big }}{% endfor %}{% endfor %}"
       "{% endfor %}",
       work},
      {"{{ strftime_now('%c' * 100000) }}", "limit of 1024 bytes"},
  };
  const std::vector<ChatTemplate::Message> messages(4, {{"role", "user"}, {"content", "Hi"}});
  for (const auto& [source, limit] : cases) {
    SCOPED_TRACE(source.substr(0, 120));
    const ChatTemplate chatTemplate(source);
    try {
      chatTemplate.render(messages, true);
      ADD_FAILURE() << "rendered";
    } catch (const ChatTemplateError& e) {
      EXPECT_NE(std::string(e.what()).find(limit), std::string::npos) << e.what();
    }
  }
}

// The real templates use a small fraction of the budget, so a long conversation renders.
TEST(ChatTemplate, LongConversationsRenderWithTheRealTemplates) {
  std::vector<ChatTemplate::Message> messages;
  for (int i = 0; i < 2000; ++i) {
    messages.push_back({{"role", i % 2 == 0 ? "user" : "assistant"},
                        {"content", std::string(500, static_cast<char>('a' + i % 26))}});
  }
  for (const std::string family : {"llama3", "qwen2"}) {
    SCOPED_TRACE(family);
    Tokenizer& tokenizer = testing::tokenizerFor(family);
    tokenizer.setClock(fixedDay);
    EXPECT_GT(tokenizer.renderChatTemplate(messages).size(), 2000u * 500u);
  }
}

TEST(ChatTemplate, ApplyFailsClearlyWhenTheModelHasNoTemplate) {
  const std::string tokenizerJson =
      R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": []}})";
  const Tokenizer bare = Tokenizer::fromJson(tokenizerJson, "{}");
  EXPECT_THROW(bare.applyChatTemplate({{{"role", "user"}, {"content", "a"}}}), ChatTemplateError);
}

}  // namespace
}  // namespace penwhisk::runtime
