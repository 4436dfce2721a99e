#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace penwhisk::x11 {

/// A reply or other block xcb allocated with malloc, freed with it.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

/// An X connection of our own (not Qt's), closed on destruction. Requests that have replies
/// report errors with the reply, so a window that vanished between two requests is an empty
/// answer, never a process-wide error handler. Used by one thread at a time.
class XcbConnection final {
 public:
  /// Connects to $DISPLAY; `ok()` tells whether it worked.
  XcbConnection();
  ~XcbConnection();
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  bool ok() const { return m_connection != nullptr; }
  xcb_connection_t* get() const { return m_connection; }
  xcb_window_t root() const { return m_root; }
  /// The atom of `name`, interned once and cached; XCB_ATOM_NONE when the server refused.
  xcb_atom_t atom(const char* name);

 private:
  xcb_connection_t* m_connection = nullptr;
  xcb_window_t m_root = XCB_WINDOW_NONE;
  std::map<std::string, xcb_atom_t> m_atoms;
};

/// The pointer in root coordinates (top-left) and the client window under it.
struct PointerState {
  std::int32_t rootX = 0;
  std::int32_t rootY = 0;
  xcb_window_t client = XCB_WINDOW_NONE;
};

/// The first 32-bit value of a CARDINAL or WINDOW property.
std::optional<std::uint32_t> cardinalProperty(XcbConnection& x, xcb_window_t window,
                                              const char* name, xcb_atom_t type);
/// The bytes of a string property (UTF8_STRING or STRING).
std::optional<std::string> stringProperty(XcbConnection& x, xcb_window_t window, const char* name);
/// WM_CLASS as (instance, class).
std::optional<std::pair<std::string, std::string>> wmClass(XcbConnection& x, xcb_window_t window);
/// _NET_WM_PID of a client window.
std::optional<std::int64_t> windowPid(XcbConnection& x, xcb_window_t window);
/// Whether the window carries WM_STATE (a client window the window manager manages).
bool hasWmState(XcbConnection& x, xcb_window_t window);

/// The client window that has the focus: _NET_ACTIVE_WINDOW, or (while that is 0 between two
/// switches) the input focus climbed up to its client window.
std::optional<xcb_window_t> activeClientWindow(XcbConnection& x);
/// The pointer and the client window under it: the child chain from the root to the first
/// window with WM_STATE (the top child is the window manager's frame; over the frame's own
/// decorations the client inside the frame counts).
std::optional<PointerState> queryPointer(XcbConnection& x);
/// The client window of the topmost viewable top-level that contains the point (root
/// coordinates).
std::optional<xcb_window_t> clientWindowAt(XcbConnection& x, std::int32_t rootX,
                                           std::int32_t rootY);
/// The managed client windows (_NET_CLIENT_LIST), in the window manager's order.
std::vector<xcb_window_t> clientList(XcbConnection& x);
/// The managed client windows bottom to top (_NET_CLIENT_LIST_STACKING).
std::vector<xcb_window_t> clientListStacking(XcbConnection& x);

}  // namespace penwhisk::x11
