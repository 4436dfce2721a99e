#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"

namespace penwhisk {

/// One running application. On Linux the bundle identifier is the desktop-entry id and the
/// bundle location is the folder of the application's executable.
struct RunningApplication {
  std::int64_t processIdentifier = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> bundleURL;  // a path, no trailing slash
  std::optional<std::string> localizedName;
  bool operator==(const RunningApplication&) const = default;
};

/// The information dictionary of an installed application's bundle: the keys the core reads
/// ("CFBundleDisplayName", "CFBundleName", "CFBundleExecutable", "ElectronAsarIntegrity").
/// A key whose value is not a string maps to nothing.
struct ApplicationBundle {
  using InfoDictionary = std::map<std::string, std::optional<std::string>>;
  InfoDictionary localizedInfoDictionary;
  InfoDictionary infoDictionary;
};

/// The running and installed applications. An application's identifier is its bundle identifier
/// in the core's vocabulary; on Linux that is the desktop-entry id ("org.gnome.gedit").
///
/// The queries past `applicationURLs` answer "nothing" by default so that an adapter that does
/// not track running applications still builds; the desktop adapter overrides them all.
class Workspace {
 public:
  virtual ~Workspace() = default;

  /// Locations of the installed applications with this identifier (desktop-entry files on
  /// Linux); empty when none is installed.
  virtual std::vector<std::string> applicationURLs(const std::string& bundleIdentifier) const = 0;

  /// The application that has the keyboard focus (its window is the active one).
  virtual std::optional<RunningApplication> frontmostApplication() const { return std::nullopt; }
  /// Every running application, in the workspace's order.
  virtual std::vector<RunningApplication> runningApplications() const { return {}; }
  /// The running application with this process id.
  virtual std::optional<RunningApplication> runningApplication(std::int64_t pid) const {
    (void)pid;
    return std::nullopt;
  }
  /// The process id of the owner of the top-level window under `point` (bottom-left screen
  /// coordinates), when one is there.
  virtual std::optional<std::int64_t> windowOwnerProcessIdentifier(const Point& point) const {
    (void)point;
    return std::nullopt;
  }
  /// Asks the window manager to give the keyboard focus to the application's most recently
  /// active top-level window; false when it has none or the request could not be sent. The
  /// switch lands a little later: watch `frontmostApplication`.
  virtual bool activateApplication(std::int64_t pid) {
    (void)pid;
    return false;
  }
  /// The bundle of the installed application at `url` (one of `applicationURLs`); nothing
  /// when it cannot be opened.
  virtual std::optional<ApplicationBundle> bundle(const std::string& url) const {
    (void)url;
    return std::nullopt;
  }
  /// Whether the process maps a shared library whose file name contains `namePart`
  /// ("libQt6Core"); false when it cannot be told.
  virtual bool processMapsLibrary(std::int64_t pid, const std::string& namePart) const {
    (void)pid;
    (void)namePart;
    return false;
  }
};

}  // namespace penwhisk
