#pragma once

#include <set>
#include <vector>

#include "platform/KeyGrabber.h"

namespace penwhisk {

/// Records grabs; combinations in `heldElsewhere` fail as another program's, `releaseKey()`
/// plays a key-up of the grabbed combination.
class FakeKeyGrabber final : public KeyGrabber {
 public:
  Result grab(const std::string& combination) override {
    grabs.push_back(combination);
    if (heldElsewhere.count(combination) != 0) {
      grabbed.clear();
      return Result::alreadyHeld;
    }
    grabbed = combination;
    return Result::ok;
  }
  void setKeyUpHandler(std::function<void()> handler) override { m_handler = std::move(handler); }
  void releaseKey() {
    if (!grabbed.empty() && m_handler) {
      m_handler();
    }
  }

  std::vector<std::string> grabs;
  std::string grabbed;
  std::set<std::string> heldElsewhere;

 private:
  std::function<void()> m_handler;
};

}  // namespace penwhisk
