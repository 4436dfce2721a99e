/*
 * Converts a reported download fraction to a whole percent held to 0..100: 0.257 gives 25, NaN
 * gives 0.
 */
#include "llm/ProviderLoadState.h"

namespace penwhisk {

int downloadPercent(double fraction) {
  const double percent = fraction * 100.0;
  if (!(percent > 0.0)) {  // NaN too
    return 0;
  }
  if (percent >= 100.0) {
    return 100;
  }
  return static_cast<int>(percent);
}

}  // namespace penwhisk
