#pragma once

#include <string>
#include <string_view>

namespace penwhisk::runtime {

/// The text normalization a tokenizer applies before splitting: none, or Unicode NFC (Qwen).
class Normalizer final {
 public:
  enum class Form { None, Nfc };

  explicit Normalizer(Form form = Form::None) : m_form(form) {}

  /// The normalized form of well-formed UTF-8 text.
  std::string apply(std::string_view text) const;

  Form form() const { return m_form; }

 private:
  Form m_form;
};

}  // namespace penwhisk::runtime
