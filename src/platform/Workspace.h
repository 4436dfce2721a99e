#pragma once

#include <string>
#include <vector>

namespace penwhisk {

/// The running and installed applications. An application's identifier is its bundle identifier
/// in the core's vocabulary; on Linux that is the desktop-entry id ("org.gnome.gedit").
class Workspace {
 public:
  virtual ~Workspace() = default;

  /// Locations of the installed applications with this identifier (desktop-entry files on
  /// Linux); empty when none is installed.
  virtual std::vector<std::string> applicationURLs(const std::string& bundleIdentifier) const = 0;
};

}  // namespace penwhisk
