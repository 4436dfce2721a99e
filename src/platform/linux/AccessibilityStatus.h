#pragma once

#include <optional>

namespace penwhisk {

/// The desktop's accessibility switch: org.a11y.Status IsEnabled of org.a11y.Bus on the session
/// bus. Applications register on the accessibility bus only while it is on (Qt and Chromium
/// read it once, when they start), so it is what "this process may read other applications"
/// means on Linux. Both calls are bounded D-Bus calls usable from any thread; neither starts a
/// session bus of its own when there is none.
namespace accessibilityStatus {

/// Whether the switch is on; nothing when there is no session bus or no answer.
std::optional<bool> isEnabled();
/// Turns the switch on; false when it could not be set.
bool enable();

}  // namespace accessibilityStatus

}  // namespace penwhisk
