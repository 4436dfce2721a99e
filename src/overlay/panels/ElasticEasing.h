#pragma once

namespace penwhisk {

/// Eased progress of the panel's resize animation at time fraction t in [0, 1]: an elastic
/// ease-out that overshoots early (1.25 at t = 0.1) and settles exactly on 1 at t = 1.
double elasticEaseOut(double t);

}  // namespace penwhisk
