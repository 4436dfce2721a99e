/*
 * One process-wide PlatformServices, created empty on the first call.
 */
#include "platform/PlatformServices.h"

namespace penwhisk {

PlatformServices& platformServices() {
  static PlatformServices services;
  return services;
}

}  // namespace penwhisk
