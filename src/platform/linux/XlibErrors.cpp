/*
 * Installs, once per process, an Xlib error handler that ignores every protocol error.
 */
#include "platform/linux/XlibErrors.h"

#include <X11/Xlib.h>

#include <mutex>

namespace penwhisk {

namespace {
int ignoreError(Display*, XErrorEvent*) {
  return 0;
}
}  // namespace

void installXlibErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(ignoreError); });
}

}  // namespace penwhisk
