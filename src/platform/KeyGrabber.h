#pragma once

#include <functional>
#include <string>

namespace penwhisk {

/// Grabs one key combination for the whole desktop, whichever application is frontmost.
class KeyGrabber {
 public:
  enum class Result {
    ok,
    alreadyHeld,  // another program holds this combination
    invalid,      // the text names no key this keyboard has
    unavailable,  // no display to grab on
    noModifier,   // (GlobalShortcut) no Ctrl, Alt or Super: the key would be taken from everyone
  };

  virtual ~KeyGrabber() = default;

  /// Grabs `combination` (Qt's portable text, "Ctrl+Shift+K"), releasing the previous grab
  /// first. The empty text only releases.
  virtual Result grab(const std::string& combination) = 0;
  /// Called on the main thread at each release of the grabbed combination.
  virtual void setKeyUpHandler(std::function<void()> handler) = 0;
};

}  // namespace penwhisk
