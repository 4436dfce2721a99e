#pragma once

#include <map>
#include <set>

#include "platform/Workspace.h"

namespace penwhisk {

/// A scripted workspace: `installed` lists the identifiers of installed applications.
class FakeWorkspace : public Workspace {
 public:
  std::vector<std::string> applicationURLs(const std::string& bundleIdentifier) const override {
    if (installed.count(bundleIdentifier) == 0) {
      return {};
    }
    return {"/usr/share/applications/" + bundleIdentifier + ".desktop"};
  }

  std::set<std::string> installed;
};

}  // namespace penwhisk
