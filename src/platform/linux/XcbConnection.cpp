/*
 * Wraps an X connection of its own and offers helpers that read window properties and find the
 * client window, the one carrying WM_STATE, behind the input focus, the pointer, a point or a
 * top-level. Each helper sends its request and waits for the reply at once, passing no error
 * pointer, so a window that vanished gives a null reply, which the helpers turn into nullopt or an
 * empty list. Atoms are interned through XcbConnection::atom and cached for the life of the
 * connection. Every walk of the window tree is capped by depth, node count or top-level count.
 */
#include "platform/linux/XcbConnection.h"

#include <cstring>
#include <deque>

namespace penwhisk::x11 {

namespace {

// Bounds on walks of other clients' window trees: real window managers nest a client two or
// three levels below the root, and a frame holds a handful of windows.
constexpr int kMaxChainDepth = 16;
// Caps how many windows clientInside checks in all, however many children each level adds to its
// queue.
constexpr std::size_t kMaxFrameNodes = 256;
// A root with more top-levels than this is only searched this far from the top.
constexpr int kMaxTopLevels = 4096;
// Property reads take at most this many 32-bit units (client lists, WM_CLASS, ids).
constexpr std::uint32_t kMaxPropertyLength = 16384;

// Reads from offset 0 without deleting the property; an atom of XCB_ATOM_NONE, as atom() returns
// when interning failed, gives a null reply without a round trip.
Reply<xcb_get_property_reply_t> getProperty(XcbConnection& x, xcb_window_t window,
                                            xcb_atom_t property, xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) {
    return nullptr;
  }
  // The length is counted in 32-bit units, so 16384 units allow 64 KiB of value.
  const auto cookie = xcb_get_property(x.get(), 0, window, property, type, 0, kMaxPropertyLength);
  return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(x.get(), cookie, nullptr));
}

// Nullopt both when the query fails and for the root, whose parent is None.
std::optional<xcb_window_t> parentOf(XcbConnection& x, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), window), nullptr));
  if (!tree || tree->parent == XCB_WINDOW_NONE) {
    return std::nullopt;
  }
  return tree->parent;
}

std::vector<xcb_window_t> childrenOf(XcbConnection& x, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), window), nullptr));
  if (!tree) {
    return {};
  }
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  // The ids are copied out before the reply that holds them is freed on return.
  return {children, children + xcb_query_tree_children_length(tree.get())};
}

/// The client window inside a top-level (the window itself, or a descendant with WM_STATE),
/// breadth first: a frame holds its client near the top.
std::optional<xcb_window_t> clientInside(XcbConnection& x, xcb_window_t topLevel) {
  // The top-level itself is checked first, so a top-level that is already a client returns at
  // once.
  std::deque<xcb_window_t> queue{topLevel};
  std::size_t visited = 0;
  // With 256 visits the search ends even if the queue still holds windows.
  while (!queue.empty() && visited < kMaxFrameNodes) {
    const xcb_window_t window = queue.front();
    queue.pop_front();
    ++visited;
    if (hasWmState(x, window)) {
      return window;
    }
    for (xcb_window_t child : childrenOf(x, window)) {
      queue.push_back(child);
    }
  }
  return std::nullopt;
}

}  // namespace

// On any failure m_connection stays null, which is what ok() reports.
XcbConnection::XcbConnection() {
  int screenNumber = 0;
  // A null name means $DISPLAY; screenNumber receives the screen it names, as in ":0.1" giving 1.
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection) != 0) {
    // xcb_connect returns a connection object even on failure, and that object still has to be
    // disconnected.
    xcb_disconnect(connection);
    return;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Steps the roots iterator to the screen the display named: for screen 1, one step.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  // The display named a screen this server does not have.
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return;
  }
  m_connection = connection;
  m_root = screens.data->root;
}

XcbConnection::~XcbConnection() {
  if (m_connection != nullptr) {
    xcb_disconnect(m_connection);
  }
}

// Only successful atoms are cached, so a name the server refused is asked for again on the next
// call.
xcb_atom_t XcbConnection::atom(const char* name) {
  const auto it = m_atoms.find(name);
  if (it != m_atoms.end()) {
    return it->second;
  }
  // only_if_exists is 0, so an atom not yet known to the server is created.
  const auto cookie =
      xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  if (atom != XCB_ATOM_NONE) {
    m_atoms.emplace(name, atom);
  }
  return atom;
}

std::optional<std::uint32_t> cardinalProperty(XcbConnection& x, xcb_window_t window,
                                              const char* name, xcb_atom_t type) {
  const auto reply = getProperty(x, window, x.atom(name), type);
  // The value length is in bytes, so fewer than 4 means not even one 32-bit item; only the first
  // item is returned.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  // memcpy copies the value without relying on the alignment of the reply buffer.
  std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
  return value;
}

std::optional<std::string> stringProperty(XcbConnection& x, xcb_window_t window, const char* name) {
  // Any type is asked for so STRING and UTF8_STRING both pass; a missing property comes back with
  // type None.
  const auto reply = getProperty(x, window, x.atom(name), XCB_GET_PROPERTY_TYPE_ANY);
  if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// "xterm\0XTerm\0" gives ("xterm", "XTerm"); a value without any NUL is taken as the instance,
// with an empty class.
std::optional<std::pair<std::string, std::string>> wmClass(XcbConnection& x, xcb_window_t window) {
  const std::optional<std::string> value = stringProperty(x, window, "WM_CLASS");
  if (!value) {
    return std::nullopt;
  }
  // Two NUL-terminated strings: instance, then class.
  const std::size_t split = value->find('\0');
  if (split == std::string::npos) {
    return std::pair{*value, std::string()};
  }
  std::string instance = value->substr(0, split);
  std::string cls = value->substr(split + 1);
  // Drops the trailing NUL and anything after it.
  if (const std::size_t end = cls.find('\0'); end != std::string::npos) {
    cls.resize(end);
  }
  return std::pair{std::move(instance), std::move(cls)};
}

std::optional<std::int64_t> windowPid(XcbConnection& x, xcb_window_t window) {
  const std::optional<std::uint32_t> pid =
      cardinalProperty(x, window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
  // A pid of 0 is treated as no pid.
  if (!pid || *pid == 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*pid);
}

bool hasWmState(XcbConnection& x, xcb_window_t window) {
  const xcb_atom_t wmState = x.atom("WM_STATE");
  // A property held with another type comes back with that type, so only a WM_STATE-typed value
  // counts.
  const auto reply = getProperty(x, window, wmState, wmState);
  return reply && reply->type == wmState;
}

std::optional<xcb_window_t> activeClientWindow(XcbConnection& x) {
  const std::optional<std::uint32_t> active =
      cardinalProperty(x, x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  if (active && *active != XCB_WINDOW_NONE) {
    return *active;
  }
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
  // None and PointerRoot mean no focused window to climb from, and the root has no client above
  // it.
  if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == x.root()) {
    return std::nullopt;
  }
  xcb_window_t window = focus->focus;
  // Climbs at most 16 parents and stops at the root or when a parent cannot be read.
  for (int depth = 0; depth < kMaxChainDepth && window != x.root(); ++depth) {
    if (hasWmState(x, window)) {
      return window;
    }
    const std::optional<xcb_window_t> parent = parentOf(x, window);
    if (!parent) {
      break;
    }
    window = *parent;
  }
  return std::nullopt;
}

std::optional<PointerState> queryPointer(XcbConnection& x) {
  Reply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(x.get(), xcb_query_pointer(x.get(), x.root()), nullptr));
  // With same_screen 0 the pointer is on another screen and its root coordinates do not apply to
  // this root.
  if (!pointer || pointer->same_screen == 0) {
    return std::nullopt;
  }
  PointerState state;
  state.rootX = pointer->root_x;
  state.rootY = pointer->root_y;
  // The child of the root under the pointer, None when the pointer is over the bare root.
  const xcb_window_t topLevel = pointer->child;
  xcb_window_t window = topLevel;
  // Descends by querying the pointer relative to each window in turn, whose child is the next
  // window down under the pointer.
  for (int depth = 0; depth < kMaxChainDepth && window != XCB_WINDOW_NONE; ++depth) {
    if (hasWmState(x, window)) {
      state.client = window;
      return state;
    }
    Reply<xcb_query_pointer_reply_t> next(
        xcb_query_pointer_reply(x.get(), xcb_query_pointer(x.get(), window), nullptr));
    window = next ? next->child : xcb_window_t{XCB_WINDOW_NONE};
  }
  // Reached when the chain ended without WM_STATE, on the frame's decorations say; over the bare
  // root the state is returned with client None.
  if (topLevel != XCB_WINDOW_NONE) {
    // An override-redirect window (a menu, a tooltip) has no client: it stands for itself.
    state.client = clientInside(x, topLevel).value_or(topLevel);
  }
  return state;
}

std::optional<xcb_window_t> clientWindowAt(XcbConnection& x, std::int32_t rootX,
                                           std::int32_t rootY) {
  std::vector<xcb_window_t> topLevels = childrenOf(x, x.root());
  // Children come bottom to top; the topmost viewable one containing the point wins.
  int examined = 0;
  // Walks the children in reverse, so the topmost is examined first.
  for (auto it = topLevels.rbegin(); it != topLevels.rend() && examined < kMaxTopLevels;
       ++it, ++examined) {
    // Both requests are sent before either reply is awaited, so they share one round trip.
    const auto attributesCookie = xcb_get_window_attributes(x.get(), *it);
    const auto geometryCookie = xcb_get_geometry(x.get(), *it);
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.get(), attributesCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.get(), geometryCookie, nullptr));
    // Unmapped or unviewable windows and InputOnly windows never count as under the point.
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
      continue;
    }
    const std::int32_t border = geometry->border_width;
    const std::int32_t left = geometry->x;
    const std::int32_t top = geometry->y;
    // x and y are the outer corner of the border and width excludes it: x 100, width 200, border 2
    // gives left 100 and right 304, exclusive.
    const std::int32_t right = left + geometry->width + 2 * border;
    const std::int32_t bottom = top + geometry->height + 2 * border;
    if (rootX < left || rootX >= right || rootY < top || rootY >= bottom) {
      continue;
    }
    return clientInside(x, *it).value_or(*it);
  }
  return std::nullopt;
}

namespace {

std::vector<xcb_window_t> windowListProperty(XcbConnection& x, const char* name) {
  const auto reply = getProperty(x, x.root(), x.atom(name), XCB_ATOM_WINDOW);
  if (!reply || reply->format != 32) {
    return {};
  }
  const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes, four per window id, and getProperty caps the list at 16384 ids.
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return {windows, windows + count};
}

}  // namespace

std::vector<xcb_window_t> clientList(XcbConnection& x) {
  return windowListProperty(x, "_NET_CLIENT_LIST");
}

std::vector<xcb_window_t> clientListStacking(XcbConnection& x) {
  return windowListProperty(x, "_NET_CLIENT_LIST_STACKING");
}

}  // namespace penwhisk::x11
