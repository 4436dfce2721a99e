#include "platform/linux/XcbWindowHints.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace penwhisk {

namespace {

// The Motif window-manager hints, as window managers still read them.
constexpr uint32_t kHintsFunctions = 1U << 0;
constexpr uint32_t kHintsDecorations = 1U << 1;
constexpr uint32_t kFunctionMove = 1U << 2;
constexpr uint32_t kFunctionClose = 1U << 5;
constexpr uint32_t kDecorationBorder = 1U << 1;
constexpr uint32_t kDecorationTitle = 1U << 3;

}  // namespace

void XcbWindowHints::askForNoMinimizeOrMaximize(NativeWindow window) {
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr || window == 0) {
    return;
  }
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window);
  constexpr char kName[] = "_MOTIF_WM_HINTS";
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof(kName) - 1, kName), nullptr);
  if (reply == nullptr) {
    return;
  }
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  // flags, functions, decorations, input mode, status. Moving and closing: the size is fixed,
  // and minimised without a taskbar the window could not be found again.
  const std::array<uint32_t, 5> hints{kHintsFunctions | kHintsDecorations,
                                      kFunctionMove | kFunctionClose,
                                      kDecorationBorder | kDecorationTitle, 0, 0};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom, atom, 32, hints.size(),
                      hints.data());
  xcb_flush(connection);
}

}  // namespace penwhisk
