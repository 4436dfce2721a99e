#pragma once

#include <stdexcept>
#include <string>

namespace penwhisk::runtime {

/// Thrown when model files are missing, malformed or describe something the runtime cannot run.
/// The message names the file or tensor and what is wrong with it.
class LoadError final : public std::runtime_error {
 public:
  explicit LoadError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace penwhisk::runtime
