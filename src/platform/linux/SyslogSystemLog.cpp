#include "platform/linux/SyslogSystemLog.h"

#include <syslog.h>

namespace penwhisk {

SyslogSystemLog::SyslogSystemLog() {
  ::openlog("penwhisk", LOG_PID, LOG_USER);
}

SyslogSystemLog::~SyslogSystemLog() {
  ::closelog();
}

void SyslogSystemLog::write(const std::string& message) {
  // The message is data, never a format string.
  ::syslog(LOG_NOTICE, "%s", message.c_str());
}

}  // namespace penwhisk
