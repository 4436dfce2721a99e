/*
 * Gives the abstract run interface its defaulted virtual destructor.
 */
#include "overlay/views/GenerationRun.h"

namespace penwhisk {

GenerationRun::~GenerationRun() = default;

}  // namespace penwhisk
