#pragma once

#include <string>
#include <vector>

#include "platform/SystemLog.h"

namespace penwhisk {

/// Records messages written to the system log.
class FakeSystemLog final : public SystemLog {
 public:
  void write(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

}  // namespace penwhisk
