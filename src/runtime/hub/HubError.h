#pragma once

#include <stdexcept>
#include <string>

namespace penwhisk::runtime {

/// Thrown by the model-hosting client: the service could not be reached or answered with an
/// error, a file did not match its listed size or checksum, the server named a file that cannot
/// be stored safely, or the local folder could not be written. The message says which.
class HubError : public std::runtime_error {
 public:
  explicit HubError(const std::string& message) : std::runtime_error(message) {}
};

/// The disk that holds the download is full. What was downloaded so far is kept, so the next
/// load goes on from there once there is room.
class HubNoSpaceError final : public HubError {
 public:
  using HubError::HubError;
};

/// The caller asked the download to stop. What was downloaded so far is kept for the next one.
class HubStoppedError final : public HubError {
 public:
  using HubError::HubError;
};

}  // namespace penwhisk::runtime
