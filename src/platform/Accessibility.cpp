/*
 * Compares a process id with this process's own, from getpid.
 */
#include "platform/Accessibility.h"

#include <unistd.h>

namespace penwhisk {

bool Accessibility::isOwnProcess(ProcessId pid) {
  return pid == static_cast<ProcessId>(::getpid());
}

}  // namespace penwhisk
