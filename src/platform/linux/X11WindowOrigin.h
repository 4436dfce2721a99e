#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Geometry.h"

namespace penwhisk::x11 {

class XcbConnection;

/// The invisible frame a client-side decorated window draws around its content
/// (_GTK_FRAME_EXTENTS: left, right, top, bottom).
struct FrameExtents {
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
};

/// Where a toolkit window's own content (`content`, its size) starts inside its X window of
/// size `window`: past the client-side frame, and past half of what is left over on each axis
/// (the resize border a client-side decorated window keeps without a compositor).
Point contentOffset(const Size& window, const FrameExtents& frame, const Size& content);

/// The screen position (X pixels, top-left) of the content's top-left corner in the managed
/// window of process `pid` titled `title`, whose content is `content` big. When no window of
/// the process has that title, its only window or its active one. Nothing when the process
/// has no window or it cannot be told which.
std::optional<Point> contentOrigin(XcbConnection& x, std::int64_t pid, const std::string& title,
                                   const Size& content);

}  // namespace penwhisk::x11
