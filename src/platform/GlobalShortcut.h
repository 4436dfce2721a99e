#pragma once

#include <functional>
#include <string>

#include "platform/KeyGrabber.h"

namespace penwhisk {

class UserDefaults;

/// A named global keyboard shortcut with no default combination. The combination the user
/// records is kept in user defaults under "KeyboardShortcuts_" + name and grabbed at once, so the
/// one key-up handler registered at launch also answers combinations recorded later.
class GlobalShortcut final {
 public:
  GlobalShortcut(std::string name, UserDefaults& defaults, KeyGrabber& grabber);

  const std::string& name() const { return m_name; }
  /// The recorded combination in Qt's portable text; empty when none is recorded.
  std::string combination() const;
  /// Records and grabs `combination` (empty clears it). A combination that cannot be grabbed, or
  /// that has none of Ctrl, Alt and Super (Qt's "Meta"), is not stored; the previous one stays in
  /// force and the result says why.
  KeyGrabber::Result setCombination(const std::string& combination);
  /// How grabbing the stored combination went at creation (ok when none is stored): another
  /// program may have taken it since it was recorded.
  KeyGrabber::Result launchResult() const { return m_launchResult; }
  /// Registers the handler called at each release of the combination.
  void onKeyUp(std::function<void()> handler);

 private:
  std::string storageKey() const { return "KeyboardShortcuts_" + m_name; }

  std::string m_name;
  UserDefaults& m_defaults;
  KeyGrabber& m_grabber;
  KeyGrabber::Result m_launchResult = KeyGrabber::Result::ok;
};

/// Whether `combination` (Qt's portable text) holds Ctrl, Alt or Meta. Shift alone does not
/// count: grabbing Shift+A would take the capital A from every application.
bool hasCommandModifier(const std::string& combination);

/// The cursor-menu shortcut, created on first use from `platformServices()`.
GlobalShortcut& invokeCursorMenu();

}  // namespace penwhisk
