#pragma once

#include <chrono>
#include <functional>

#include "capture/CursorInfo.h"

namespace penwhisk {

/// Hands the keyboard focus back to the application of a snapshot, then calls `then`.
///
/// A panel that took the focus for typing (the generation window, the input panel) leaves the
/// focus with this process when it closes, and the paste keystroke of an insertion goes to
/// whatever has the focus (the insertion leaves the answer on the pasteboard when that is not
/// the snapshot's application). So before anything is inserted the snapshot's application is
/// activated, and `then` runs once it is frontmost, or after `kFocusReturnLimit` at the latest.
/// Without a focused element, or when the application is frontmost already, `then` runs at
/// once. Main thread; reads the ports from `platformServices()`.
void returnFocusToSnapshot(const CursorInfo& cursorInfo, std::function<void()> then);

/// How long the window manager may take to move the focus before the insertion goes ahead.
inline constexpr std::chrono::milliseconds kFocusReturnLimit{500};
/// How often the frontmost application is checked meanwhile.
inline constexpr std::chrono::milliseconds kFocusReturnPoll{10};

}  // namespace penwhisk
