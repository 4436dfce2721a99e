#pragma once

#include <map>
#include <set>

#include "platform/Workspace.h"

namespace penwhisk {

/// A scripted workspace: `installed` lists the identifiers of installed applications,
/// `running` the running applications in order, `frontmostPid` the one with the focus (none
/// when absent), `windowOwners` the owner of the window under each point, `bundles` the
/// bundles of installed applications by location, `mappedLibraries` the libraries each process
/// maps.
class FakeWorkspace : public Workspace {
 public:
  std::vector<std::string> applicationURLs(const std::string& bundleIdentifier) const override {
    if (installed.count(bundleIdentifier) == 0) {
      return {};
    }
    return {"/usr/share/applications/" + bundleIdentifier + ".desktop"};
  }
  std::optional<RunningApplication> frontmostApplication() const override {
    return frontmostPid ? runningApplication(*frontmostPid) : std::nullopt;
  }
  std::vector<RunningApplication> runningApplications() const override { return running; }
  std::optional<RunningApplication> runningApplication(std::int64_t pid) const override {
    for (const auto& app : running) {
      if (app.processIdentifier == pid) {
        return app;
      }
    }
    return std::nullopt;
  }
  std::optional<std::int64_t> windowOwnerProcessIdentifier(const Point& point) const override {
    for (const auto& [rect, pid] : windowOwners) {
      if (rect.contains(point)) {
        return pid;
      }
    }
    return std::nullopt;
  }
  std::optional<ApplicationBundle> bundle(const std::string& url) const override {
    const auto it = bundles.find(url);
    return it == bundles.end() ? std::nullopt : std::optional(it->second);
  }
  bool processMapsLibrary(std::int64_t pid, const std::string& namePart) const override {
    const auto it = mappedLibraries.find(pid);
    if (it == mappedLibraries.end()) {
      return false;
    }
    for (const auto& library : it->second) {
      if (library.find(namePart) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  /// Adds a running application and makes it frontmost.
  RunningApplication& launch(std::int64_t pid, const std::optional<std::string>& bundleIdentifier,
                             const std::optional<std::string>& bundleURL = std::nullopt) {
    running.push_back({pid, bundleIdentifier, bundleURL, bundleIdentifier});
    frontmostPid = pid;
    return running.back();
  }

  std::set<std::string> installed;
  std::vector<RunningApplication> running;
  std::optional<std::int64_t> frontmostPid;
  std::vector<std::pair<Rect, std::int64_t>> windowOwners;
  std::map<std::string, ApplicationBundle> bundles;
  std::map<std::int64_t, std::vector<std::string>> mappedLibraries;
};

}  // namespace penwhisk
