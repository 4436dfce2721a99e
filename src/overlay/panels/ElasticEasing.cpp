/*
 * Maps a time fraction to the eased resize progress, returning the two endpoints exactly rather
 * than computing them.
 */
#include "overlay/panels/ElasticEasing.h"

#include <cmath>

namespace penwhisk {

double elasticEaseOut(double t) {
  if (t == 0.0) {
    return 0.0;
  }
  if (t == 1.0) {
    return 1.0;
  }
  constexpr double kTwoPiOverThree = 2.0943951023931953;
  return std::pow(2.0, -10.0 * t) * std::sin((10.0 * t - 0.75) * kTwoPiOverThree) + 1.0;
}

}  // namespace penwhisk
