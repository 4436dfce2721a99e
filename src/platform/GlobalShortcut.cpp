#include "platform/GlobalShortcut.h"

#include <stdexcept>

#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"

namespace penwhisk {

GlobalShortcut::GlobalShortcut(std::string name, UserDefaults& defaults, KeyGrabber& grabber)
    : m_name(std::move(name)), m_defaults(defaults), m_grabber(grabber) {
  const std::string stored = combination();
  if (!stored.empty()) {
    m_launchResult = m_grabber.grab(stored);
  }
}

std::string GlobalShortcut::combination() const {
  return m_defaults.string(storageKey()).value_or("");
}

KeyGrabber::Result GlobalShortcut::setCombination(const std::string& combination) {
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
