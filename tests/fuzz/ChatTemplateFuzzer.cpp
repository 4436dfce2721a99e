// Chat templates from a model repository: parsing and rendering a conversation either succeed or
// fail with a ChatTemplateError, within the render budget (libFuzzer's timeout and memory limit
// catch a template that escapes it).
#include <chrono>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "runtime/tokenizer/ChatTemplate.h"
#include "runtime/tokenizer/TokenizerError.h"

using penwhisk::runtime::ChatTemplate;
using penwhisk::runtime::ChatTemplateError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<ChatTemplate::Message> messages = {
      {{"role", "system"}, {"content", "Be brief."}},
      {{"role", "user"}, {"content", "Hi"}},
      {{"role", "assistant"}, {"content", "Hello! {{ not a tag }}"}},
      {{"role", "tool"}, {"content", "{\"ok\": true}"}},
      {{"role", "user"}, {"content", "Héllo wörld, 你好 👋"}},
  };
  try {
    ChatTemplate chatTemplate(std::string_view(reinterpret_cast<const char*>(data), size));
    chatTemplate.setVariable("bos_token", "<|begin_of_text|>");
    chatTemplate.setVariable("eos_token", "<|eot_id|>");
    chatTemplate.setClock([] { return std::chrono::system_clock::time_point(); });
    (void)chatTemplate.render(messages, size % 2 == 0);
  } catch (const ChatTemplateError&) {
  }
  return 0;
}
