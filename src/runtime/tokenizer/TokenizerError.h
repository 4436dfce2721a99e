#pragma once

#include <stdexcept>
#include <string>

namespace penwhisk::runtime {

/// Thrown when tokenizer files are missing, malformed or describe a tokenizer this runtime does not
/// implement. The message names the file and what is wrong with it.
class TokenizerError final : public std::runtime_error {
 public:
  explicit TokenizerError(const std::string& message) : std::runtime_error(message) {}
};

/// Thrown when a chat template cannot be parsed or rendered, including the template's own
/// raise_exception calls. The message says where and why.
class ChatTemplateError final : public std::runtime_error {
 public:
  explicit ChatTemplateError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace penwhisk::runtime
