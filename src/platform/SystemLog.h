#pragma once

#include <string>

namespace penwhisk {

/// The system log (syslog on Linux), for the few messages that do not go to the application log.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void write(const std::string& message) = 0;
};

}  // namespace penwhisk
