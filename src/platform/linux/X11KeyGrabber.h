#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/KeyGrabber.h"

namespace penwhisk {

/// Grabs a combination on the X root window through the application's own xcb connection, once
/// per lock state (none, CapsLock, NumLock, both) so the shortcut works whatever locks are on,
/// and reports releases from a native event filter. Needs a QGuiApplication on the xcb platform.
class X11KeyGrabber final : public KeyGrabber, private QAbstractNativeEventFilter {
 public:
  X11KeyGrabber();
  ~X11KeyGrabber() override;

  Result grab(const std::string& combination) override;
  void setKeyUpHandler(std::function<void()> handler) override;

 private:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
  void ungrab();
  std::vector<std::uint16_t> lockVariants() const;

  struct Grab {
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;
  };

  void* m_connection = nullptr;  // xcb_connection_t*, kept out of the header
  std::uint32_t m_root = 0;
  std::vector<Grab> m_grabs;
  std::uint8_t m_keycode = 0;
  std::uint16_t m_modifiers = 0;
  bool m_pressed = false;
  std::function<void()> m_handler;
};

}  // namespace penwhisk
