/*
 * Keeps one named shortcut's stored combination and the key grabber in step. The constructor grabs
 * whatever is stored; setCombination grabs first, stores only on success and restores the old grab
 * on failure. invokeCursorMenu builds the shared instance lazily, so the platform services must be
 * filled before its first call.
 */
#include "platform/GlobalShortcut.h"

#include <stdexcept>
#include <string_view>

#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"

namespace penwhisk {

// Leading modifiers are peeled off in any order until none match. A prefix counts only when text
// follows it, so in "Ctrl++" the "Ctrl+" is a modifier and the final "+" is the key, while
// "Shift+A" finds nothing.
bool hasCommandModifier(const std::string& combination) {
  // Portable text puts the modifiers first, each followed by '+'; the key comes last and may
  // itself be "+" ("Ctrl++").
  std::string_view rest = combination;
  bool found = false;
  for (bool consumed = true; consumed;) {
    consumed = false;
    for (const std::string_view modifier : {"Ctrl+", "Alt+", "Meta+", "Shift+"}) {
      if (rest.size() > modifier.size() && rest.substr(0, modifier.size()) == modifier) {
        found = found || modifier != "Shift+";
        rest.remove_prefix(modifier.size());
        consumed = true;
      }
    }
  }
  return found;
}

GlobalShortcut::GlobalShortcut(std::string name, UserDefaults& defaults, KeyGrabber& grabber)
    : m_name(std::move(name)), m_defaults(defaults), m_grabber(grabber) {
  // A stored combination without Ctrl, Alt or Meta is not grabbed and reports noModifier; with
  // nothing stored the result stays ok.
  const std::string stored = combination();
  if (!stored.empty()) {
    m_launchResult =
        hasCommandModifier(stored) ? m_grabber.grab(stored) : KeyGrabber::Result::noModifier;
  }
}

std::string GlobalShortcut::combination() const {
  return m_defaults.string(storageKey()).value_or("");
}

KeyGrabber::Result GlobalShortcut::setCombination(const std::string& combination) {
  if (!combination.empty() && !hasCommandModifier(combination)) {
    return KeyGrabber::Result::noModifier;
  }
  // grab releases the old grab before it tries the new one, so on failure the previous combination
  // is grabbed again and the defaults stay untouched.
  const std::string previous = this->combination();
  const KeyGrabber::Result result = m_grabber.grab(combination);
  if (result != KeyGrabber::Result::ok) {
    if (!previous.empty()) {
      m_grabber.grab(previous);
    }
    return result;
  }
  if (combination.empty()) {
    m_defaults.remove(storageKey());
  } else {
    m_defaults.set(storageKey(), combination);
  }
  return result;
}

void GlobalShortcut::onKeyUp(std::function<void()> handler) {
  m_grabber.setKeyUpHandler(std::move(handler));
}

GlobalShortcut& invokeCursorMenu() {
  // The lambda runs once. If it throws, the next call retries it, and the shortcut then lives for
  // the rest of the process.
  static GlobalShortcut* shortcut = [] {
    PlatformServices& services = platformServices();
    if (services.userDefaults == nullptr || services.keyGrabber == nullptr) {
      throw std::logic_error("invokeCursorMenu() used before the platform was set up");
    }
    return new GlobalShortcut("invokeCursorMenu", *services.userDefaults, *services.keyGrabber);
  }();
  return *shortcut;
}

}  // namespace penwhisk
