#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace penwhisk::runtime {

/// A model's chat template: the subset of Jinja that the Llama 3 and Qwen2 templates use
/// (set, if/elif/else, for with loop variables, slices, filters, tests, namespace(),
/// raise_exception, strftime_now), rendered as the models' tokenizer tooling renders it.
class ChatTemplate final {
 public:
  using Message = std::map<std::string, std::string>;
  /// Supplies the current time for strftime_now; an empty clock leaves strftime_now undefined.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  /// Parses the template. trim_blocks and lstrip_blocks are on, as in the tokenizer tooling the
  /// templates are written for. Throws ChatTemplateError when it does not parse.
  explicit ChatTemplate(std::string_view source);
  ChatTemplate(ChatTemplate&&) noexcept;
  ChatTemplate& operator=(ChatTemplate&&) noexcept;
  ~ChatTemplate();

  /// Sets a string the template can use by name (bos_token, eos_token, ...).
  void setVariable(const std::string& name, const std::string& value);

  /// Replaces the clock (the default is the system clock, read in local time).
  void setClock(Clock clock);

  /// Renders the messages. Throws ChatTemplateError when evaluation fails or the template
  /// raises an exception.
  std::string render(const std::vector<Message>& messages, bool addGenerationPrompt) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace penwhisk::runtime
