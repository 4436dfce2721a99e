#pragma once

#include <functional>

#include "capture/CursorInfo.h"
#include "settings/Action.h"

namespace penwhisk {

/// What the action bar and list hand back on a click: the clicked action and the snapshot the
/// view was built with (not a newer one).
using PerformAction = std::function<void(const Action& action, const CursorInfo& cursorInfo)>;

}  // namespace penwhisk
