/*
 * Reports Qt's screens, primary first, in bottom-left coordinates measured from the primary
 * screen's height. It also asks the X server, through Qt's xcb connection, whether a compositing
 * manager owns its selection.
 */
#include "platform/linux/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/XcbConnection.h"

namespace penwhisk {

Rect QtScreens::toBottomLeft(const QRect& topLeft, int primaryHeight) {
  // With a primary height of 1080, a rectangle at y 100 with height 200 maps to y 1080 - 100 - 200
  // = 780.
  return Rect(topLeft.x(), primaryHeight - topLeft.y() - topLeft.height(), topLeft.width(),
              topLeft.height());
}

std::vector<ScreenInfo> QtScreens::screens() const {
  std::vector<ScreenInfo> list;
  const QScreen* primary = QGuiApplication::primaryScreen();
  // With no primary screen there is no reference height, so the list is empty.
  if (primary == nullptr) {
    return list;
  }
  const int height = primary->geometry().height();
  const auto add = [&](const QScreen* screen) {
    list.push_back({toBottomLeft(screen->geometry(), height),
                    toBottomLeft(screen->availableGeometry(), height)});
  };
  add(primary);
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen != primary) {
      add(screen);
    }
  }
  return list;
}

bool QtScreens::hasCompositingManager() const {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) {
    // With no X connection (for example under Wayland), compositing is assumed.
    return true;
  }
  // A compositing manager announces itself by owning this selection on the screen it serves.
  // Qt connects to the screen $DISPLAY names.
  int screen = 0;
  char* host = nullptr;
  int display = 0;
  // A null name parses $DISPLAY. If parsing fails, `screen` stays 0; on success the returned host
  // string must be freed.
  if (xcb_parse_display(nullptr, &host, &display, &screen) != 0) {
    std::free(host);
  }
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  // only_if_exists is 1, so an atom that was never interned comes back as NONE instead of being
  // created.
  x11::Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) {
    return false;  // Nobody ever asked for the atom, so nobody owns the selection.
  }
  x11::Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace penwhisk
