#pragma once

#include <stdexcept>
#include <string>

namespace penwhisk::runtime {

/// Thrown by the model-hosting client: the service could not be reached or answered with an
/// error, a file did not match its listed size or checksum, the server named a file that cannot
/// be stored safely, or the local folder could not be written. The message says which.
class HubError final : public std::runtime_error {
 public:
  explicit HubError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace penwhisk::runtime
