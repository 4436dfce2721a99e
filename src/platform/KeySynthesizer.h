#pragma once

#include <cstdint>

namespace penwhisk {

/// Keyboard events posted to the system event stream, in the core's key codes (macOS virtual
/// key codes: 9 is V, 51 is Backspace) and modifier flags (0x100000 is Command, which the Linux
/// adapter sends as Control).
class KeySynthesizer {
 public:
  static constexpr std::uint16_t kKeyCodeV = 9;
  static constexpr std::uint16_t kKeyCodeBackspace = 51;
  static constexpr std::uint64_t kCommandFlag = 0x100000;

  virtual ~KeySynthesizer() = default;

  /// Creates one key event and posts it; false when the event could not be created (nothing
  /// is posted then).
  virtual bool postKeyboardEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) = 0;
};

}  // namespace penwhisk
