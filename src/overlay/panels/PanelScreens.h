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

/// The screen that holds `point`: the first whose frame contains it, else the first (main)
/// screen; nothing when there is no screen at all.
const ScreenInfo* screenHolding(Point point, const std::vector<ScreenInfo>& screens);

/// Where a panel of `size` whose bottom-left origin is proposed at `proposed` is kept: on the
/// screen that holds its top-left point, wholly inside that screen's visible frame (a panel
/// taller or wider than the visible frame keeps its top-left corner inside). Nothing when there
/// is no screen at all.
std::optional<Point> clampOriginWithinScreen(Point proposed, Size size,
                                             const std::vector<ScreenInfo>& screens);

/// Which side of its anchor a panel hangs on.
enum class AnchorSide { below, above };

/// The side of `anchor` for a panel `height` tall in `visibleFrame`: below the anchor while it
/// fits between the anchor and the frame's bottom, else above it while it fits up to the frame's
/// top, else the side with more room.
AnchorSide sideOfAnchor(Point anchor, double height, const Rect& visibleFrame);

/// The origin of a panel of `size` on `side` of `anchor`: its left edge `offsetX` right of the
/// anchor; below, its top edge at the anchor's height, above, its bottom edge there. Kept wholly
/// inside `visibleFrame` (the top-left corner wins when the panel is larger).
Point originAtAnchor(Point anchor, double offsetX, AnchorSide side, Size size,
                     const Rect& visibleFrame);

/// A bottom-left rectangle as a top-left (Qt) one, flipped about the first screen's height.
QRect toTopLeft(const Rect& rect, double flipHeight);

}  // namespace penwhisk
