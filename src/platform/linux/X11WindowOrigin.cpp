/*
 * Finds the screen position where a process's window content begins. contentOrigin picks one of
 * the process's windows from the client list and reads its size and root position. It then adds
 * contentOffset, which steps over any _GTK_FRAME_EXTENTS frame and centres the content in the
 * space left over. Any step that finds nothing gives nothing.
 */
#include "platform/linux/X11WindowOrigin.h"

#include <algorithm>
#include <vector>

#include "platform/linux/XcbConnection.h"

namespace penwhisk::x11 {

namespace {

std::optional<FrameExtents> gtkFrameExtents(XcbConnection& x, xcb_window_t window) {
  const xcb_atom_t atom = x.atom("_GTK_FRAME_EXTENTS");
  if (atom == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  // Asks for four 32-bit CARDINALs. A reply of another format, or not exactly 16 bytes, is
  // ignored, and the caller assumes no frame.
  const auto cookie = xcb_get_property(x.get(), 0, window, atom, XCB_ATOM_CARDINAL, 0, 4);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x.get(), cookie, nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) {
    return std::nullopt;
  }
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return FrameExtents{static_cast<double>(v[0]), static_cast<double>(v[1]),
                      static_cast<double>(v[2]), static_cast<double>(v[3])};
}

/// The window's size and its top-left corner on the root.
std::optional<Rect> rootGeometry(XcbConnection& x, xcb_window_t window) {
  const auto geometryCookie = xcb_get_geometry(x.get(), window);
  // Both requests are sent before either reply is awaited. Translating the window's 0,0 to root
  // coordinates gives its top-left on screen.
  const auto translateCookie = xcb_translate_coordinates(x.get(), window, x.root(), 0, 0);
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(x.get(), geometryCookie, nullptr));
  Reply<xcb_translate_coordinates_reply_t> translated(
      xcb_translate_coordinates_reply(x.get(), translateCookie, nullptr));
  if (!geometry || !translated) {
    return std::nullopt;
  }
  return Rect(translated->dst_x, translated->dst_y, geometry->width, geometry->height);
}

std::optional<xcb_window_t> windowOf(XcbConnection& x, std::int64_t pid, const std::string& title) {
  std::vector<xcb_window_t> own;
  for (const xcb_window_t window : clientList(x)) {
    if (windowPid(x, window) == pid) {
      own.push_back(window);
    }
  }
  for (const xcb_window_t window : own) {
    // A title match wins. Otherwise a lone window is taken, and then the active window if it
    // belongs to the process; several windows with none active give nothing.
    if (stringProperty(x, window, "_NET_WM_NAME") == title) {
      return window;
    }
  }
  if (own.size() == 1) {
    return own.front();
  }
  const std::optional<xcb_window_t> active = activeClientWindow(x);
  if (active && std::find(own.begin(), own.end(), *active) != own.end()) {
    return active;
  }
  return std::nullopt;
}

}  // namespace

Point contentOffset(const Size& window, const FrameExtents& frame, const Size& content) {
  const double spareX = window.width - frame.left - frame.right - content.width;
  const double spareY = window.height - frame.top - frame.bottom - content.height;
  // Negative spare space, where the content is larger than what is left, is clamped to 0. For
  // example, a window 820 wide with a 10+10 frame and content 780 has spareX 20, so the x offset
  // is 10 + 10 = 20.
  return {frame.left + std::max(0.0, spareX / 2), frame.top + std::max(0.0, spareY / 2)};
}

std::optional<Point> contentOrigin(XcbConnection& x, std::int64_t pid, const std::string& title,
                                   const Size& content) {
  const std::optional<xcb_window_t> window = windowOf(x, pid, title);
  if (!window) {
    return std::nullopt;
  }
  const std::optional<Rect> geometry = rootGeometry(x, *window);
  if (!geometry) {
    return std::nullopt;
  }
  // When the frame extents are absent or unreadable, the frame counts as zero on every side.
  const Point offset =
      contentOffset(geometry->size, gtkFrameExtents(x, *window).value_or(FrameExtents{}), content);
  return Point{geometry->x() + offset.x, geometry->y() + offset.y};
}

}  // namespace penwhisk::x11
