#pragma once

#include <functional>
#include <vector>

#include "platform/KeySynthesizer.h"

namespace penwhisk {

/// Records posted key events. `onPost` runs after each posted event (a test can make the
/// target application paste then); `failKeyDown`/`failKeyUp` make those events uncreatable.
class FakeKeySynthesizer final : public KeySynthesizer {
 public:
  struct Event {
    std::uint16_t keyCode;
    bool keyDown;
    std::uint64_t flags;
    bool operator==(const Event&) const = default;
  };

  bool postKeyboardEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) override {
    if ((keyDown && failKeyDown) || (!keyDown && failKeyUp)) {
      return false;
    }
    events.push_back({keyCode, keyDown, flags});
    if (onPost) {
      onPost(events.back());
    }
    return true;
  }

  std::vector<Event> events;
  bool failKeyDown = false;
  bool failKeyUp = false;
  std::function<void(const Event&)> onPost;
};

}  // namespace penwhisk
