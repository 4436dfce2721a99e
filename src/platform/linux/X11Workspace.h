#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Workspace.h"
#include "platform/linux/DesktopEntryWorkspace.h"
#include "platform/linux/ProcessInfo.h"

namespace penwhisk {

class DisplayScale;
class Screens;
namespace x11 {
class XcbConnection;
}

/// The running applications of an X11 session and the installed ones of the XDG desktop
/// entries. An application is a process that owns a managed window (_NET_WM_PID); its
/// identifier is a desktop-entry id, found in this order: the flatpak id, the desktop file it
/// was launched from (GIO_LAUNCHED_DESKTOP_FILE, when meant for this very process), the GTK
/// application id of its window, its WM_CLASS matched to an installed entry (StartupWMClass,
/// then the entry's file name), and last the executable's name. Its location is the folder of
/// its executable; its name is the entry's Name in the user's language.
///
/// Talks to the X server over a connection of its own; callable from any thread (one call at a
/// time runs).
class X11Workspace final : public Workspace {
 public:
  /// `screens` converts bottom-left points (nullptr: the X screen's height is used), `scale`
  /// points into X's pixels (nullptr: a point is a pixel).
  explicit X11Workspace(const Screens* screens = nullptr, const DisplayScale* scale = nullptr);
  X11Workspace(std::vector<std::string> applicationDirs, std::string procRoot,
               const Screens* screens, const DisplayScale* scale = nullptr);
  ~X11Workspace() override;

  std::vector<std::string> applicationURLs(const std::string& bundleIdentifier) const override;
  std::optional<RunningApplication> frontmostApplication() const override;
  std::vector<RunningApplication> runningApplications() const override;
  std::optional<RunningApplication> runningApplication(std::int64_t pid) const override;
  std::optional<std::int64_t> windowOwnerProcessIdentifier(const Point& point) const override;
  std::optional<ApplicationBundle> bundle(const std::string& url) const override;
  bool processMapsLibrary(std::int64_t pid, const std::string& namePart) const override;
  bool activateApplication(std::int64_t pid) override;

  /// The identifier of a process whose window is `window` (0: none known), without X for the
  /// window-less steps. Exposed for tests.
  std::string identify(std::int64_t pid, std::uint32_t window) const;

 private:
  struct InstalledEntry {
    std::string path;
    std::string startupWmClass;
  };

  RunningApplication describeLocked(std::int64_t pid, std::uint32_t window) const;
  std::optional<std::string> idFromDesktopFilePath(const std::string& path) const;
  std::optional<std::string> idFromWmClass(const std::string& instance,
                                           const std::string& cls) const;
  const std::map<std::string, InstalledEntry>& installedLocked() const;

  const Screens* m_screens;
  const DisplayScale* m_scale;
  DesktopEntryWorkspace m_entries;
  ProcessInfo m_proc;
  mutable std::recursive_mutex m_mutex;
  std::unique_ptr<x11::XcbConnection> m_x;
  // Installed entries by id, rescanned when older than a few seconds.
  mutable std::map<std::string, InstalledEntry> m_installed;
  mutable std::chrono::steady_clock::time_point m_installedAt{};
  mutable bool m_installedValid = false;
  // Identified processes by (pid, start time): a process keeps its identity for life.
  mutable std::map<std::pair<std::int64_t, std::uint64_t>, RunningApplication> m_known;
};

}  // namespace penwhisk
