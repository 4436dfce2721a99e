#pragma once

#include <functional>

#include "platform/Element.h"

namespace penwhisk {

/// How far below its starting element a walk of another application's tree goes. Real text
/// fields sit a few dozen levels deep at most; the cap keeps a pathological tree from holding
/// the main thread.
inline constexpr int kMaxTreeDepth = 128;

/// Visits `root` and its descendants depth-first in pre-order (children in their order), each
/// element once even in a cyclic tree, down to `kMaxTreeDepth` levels below `root`. `visit`
/// gets the element and its depth and returns true to end the walk with that element.
ElementRef findInTree(const ElementRef& root,
                      const std::function<bool(const ElementRef&, int depth)>& visit);

}  // namespace penwhisk
