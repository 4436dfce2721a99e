/*
 * Returns the text unchanged when no form is set or every byte is ASCII; otherwise runs utf8proc
 * with STABLE and COMPOSE, which gives canonical composition (NFC), and throws TokenizerError when
 * utf8proc reports a failure.
 */
#include "runtime/tokenizer/Normalizer.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "runtime/tokenizer/TokenizerError.h"

namespace penwhisk::runtime {

std::string Normalizer::apply(std::string_view text) const {
  if (m_form == Form::None)
    return std::string(text);
  bool ascii = true;
  for (const char c : text)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii)
    return std::string(text);  // ASCII is already in every normal form

  utf8proc_uint8_t* mapped = nullptr;
  const auto length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // utf8proc_map allocates its result with malloc; owning it here frees it on the error path too.
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  if (length < 0) {
    throw TokenizerError(std::string("NFC normalization failed: ") + utf8proc_errmsg(length));
  }
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

}  // namespace penwhisk::runtime
