/*
 * Decides at compile time, from the target processor, whether the local back end is offered.
 */
#include "ui/LocalBackend.h"

#include <QtGlobal>

namespace penwhisk {

bool isLocalBackendOffered() {
#if defined(Q_PROCESSOR_X86_64) || defined(Q_PROCESSOR_ARM_64)
  return true;
#else
  return false;
#endif
}

}  // namespace penwhisk
