#pragma once

#include <QRect>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Screens.h"

namespace penwhisk {

/// Supplies the current screens (bottom-left coordinates, the primary screen first); panels ask
/// it on every placement.
using ScreenSource = std::function<std::vector<ScreenInfo>()>;

/// The screens of the running Qt application in bottom-left coordinates, the primary first.
std::vector<ScreenInfo> currentQtScreens();

/// Where a panel of `size` whose bottom-left origin is proposed at `proposed` is kept: the
/// screen is the first whose frame holds the panel's top-left point, else the main (first)
/// screen; inside its visible frame horizontally, with the origin between minY and maxY.
/// Nothing when there is no screen at all.
std::optional<Point> clampOriginWithinScreen(Point proposed, Size size,
                                             const std::vector<ScreenInfo>& screens);

/// A bottom-left rectangle as a top-left (Qt) one, flipped about the first screen's height.
QRect toTopLeft(const Rect& rect, double flipHeight);

}  // namespace penwhisk
