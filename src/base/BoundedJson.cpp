#include "base/BoundedJson.h"

#include <istream>
#include <optional>
#include <utility>
#include <vector>

namespace penwhisk::boundedJson {
namespace {

using nlohmann::json;
using Event = json::parse_event_t;

// Builds the document from nlohmann's SAX events, refusing the first container past the depth
// limit before it is built. Each value is moved into its parent once, when it is complete, so
// reading takes linear time whether or not a filter drops values (nlohmann's own callback parser
// rescans the parent after every closed object, which is quadratic in a long array of objects).
class DomBuilder {
 public:
  explicit DomBuilder(const json::parser_callback_t& filter) : m_filter(filter) {}

  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool value) { return scalar(json(value)); }
  bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t& /*text*/) {
    return scalar(json(value));
  }
  bool string(json::string_t& value) { return scalar(json(value)); }
  bool binary(json::binary_t& value) { return scalar(json::binary(std::move(value))); }

  bool start_object(std::size_t /*size*/) {
    return open(json::value_t::object, Event::object_start);
  }
  bool start_array(std::size_t /*size*/) { return open(json::value_t::array, Event::array_start); }
  bool end_object() { return close(Event::object_end); }
  bool end_array() { return close(Event::array_end); }

  bool key(json::string_t& name) {
    Open& object = m_open.back();
    object.key = name;
    object.keyKept = true;
    if (object.live && m_filter) {
      json asValue(name);
      object.keyKept = m_filter(depth(), Event::key, asValue);
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const json::exception& error) {
    m_error = excerpt(error.what(), kMaxErrorBytes);
    return false;
  }

  bool tooDeep() const { return m_tooDeep; }
  const std::string& error() const { return m_error; }
  std::optional<json>& result() { return m_result; }

 private:
  // A container still being read. One that is not live was dropped by the filter at its start:
  // nothing inside it reaches the filter or the document.
  struct Open {
    json value;
    std::string key;
    bool keyKept = true;
    bool live = true;
  };

  int depth() const { return static_cast<int>(m_open.size()); }
  bool insideLive() const { return m_open.empty() || m_open.back().live; }

  bool open(json::value_t type, Event event) {
    if (m_open.size() >= static_cast<std::size_t>(kMaxDepth)) {
      m_tooDeep = true;
      return false;
    }
    bool live = insideLive();
    if (live && m_filter) {
      json notYetRead(json::value_t::discarded);
      live = m_filter(depth(), event, notYetRead);
    }
    m_open.push_back({json(type), {}, true, live});
    return true;
  }

  bool close(Event event) {
    Open closed = std::move(m_open.back());
    m_open.pop_back();
    if (closed.live && (!m_filter || m_filter(depth(), event, closed.value))) {
      place(std::move(closed.value));
    }
    return true;
  }

  bool scalar(json value) {
    if (insideLive() && (!m_filter || m_filter(depth(), Event::value, value))) {
      place(std::move(value));
    }
    return true;
  }

  void place(json value) {
    if (m_open.empty()) {
      m_result = std::move(value);
      return;
    }
    Open& parent = m_open.back();
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(value));
    } else if (parent.keyKept) {
      parent.value[parent.key] = std::move(value);
    }
  }

  const json::parser_callback_t& m_filter;
  std::vector<Open> m_open;
  std::optional<json> m_result;
  std::string m_error;
  bool m_tooDeep = false;
};

template <typename Input>
Reading readFrom(Input&& input, const json::parser_callback_t& filter) {
  DomBuilder builder(filter);
  Reading reading;
  bool complete = false;
  try {
    complete = json::sax_parse(std::forward<Input>(input), &builder);
  } catch (const json::exception& e) {  // from the filter's own use of a value
    reading.error = excerpt(e.what(), kMaxErrorBytes);
    return reading;
  }
  if (builder.tooDeep()) {
    reading.outcome = Reading::Outcome::tooDeep;
    reading.error = "nested more than " + std::to_string(kMaxDepth) + " levels deep";
    return reading;
  }
  if (!complete) {
    reading.error = builder.error();
    return reading;
  }
  if (!builder.result()) {
    reading.error = "no value left to read";
    return reading;
  }
  reading.outcome = Reading::Outcome::value;
  reading.value = std::move(*builder.result());
  return reading;
}

}  // namespace

Reading read(std::string_view text, const json::parser_callback_t& filter) {
  return readFrom(text, filter);
}

Reading read(std::istream& in, const json::parser_callback_t& filter) {
  return readFrom(in, filter);
}

std::string excerpt(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) {
    return std::string(text);
  }
  std::size_t cut = maxBytes;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace penwhisk::boundedJson
