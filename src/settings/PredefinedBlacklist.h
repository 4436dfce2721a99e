#pragma once

#include <string_view>
#include <vector>

namespace penwhisk {

/// One application the overlay stays off in from the first launch: its bundle identifier (what
/// the blacklist stores) and the other desktop-entry ids of the same application, or its
/// closest Linux counterpart, on Linux; the bundle identifier itself is not repeated there.
struct PredefinedBlacklistEntry {
  std::string_view bundleId;
  std::vector<std::string_view> linuxDesktopIds;
};

/// The predefined blacklist, in the order the store adds it.
const std::vector<PredefinedBlacklistEntry>& predefinedBlacklistEntries();

}  // namespace penwhisk
