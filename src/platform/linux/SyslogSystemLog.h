#pragma once

#include "platform/SystemLog.h"

namespace penwhisk {

/// syslog(3) under the identity "penwhisk" (facility user, level notice).
class SyslogSystemLog final : public SystemLog {
 public:
  SyslogSystemLog();
  ~SyslogSystemLog() override;
  SyslogSystemLog(const SyslogSystemLog&) = delete;
  SyslogSystemLog& operator=(const SyslogSystemLog&) = delete;

  void write(const std::string& message) override;
};

}  // namespace penwhisk
