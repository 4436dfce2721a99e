#include "platform/linux/XInputEventMonitor.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "base/Logger.h"
#include "platform/Screens.h"
#include "platform/linux/DisplayScale.h"
#include "platform/linux/MacKeyCodes.h"
#include "platform/linux/SyntheticKeyLedger.h"
#include "platform/linux/XcbConnection.h"
#include "platform/linux/XlibErrors.h"

namespace penwhisk {

namespace {

bool isModifierKeysym(KeySym keysym) {
  return IsModifierKey(keysym) || keysym == XK_ISO_Level3_Shift || keysym == XK_ISO_Level5_Shift;
}

/// The NSEvent flag a modifier key stands for; 0 for locks and others.
std::uint64_t flagOfModifier(KeySym keysym) {
  switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
      return GlobalEvent::kShiftFlag;
    case XK_Control_L:
    case XK_Control_R:
      return GlobalEvent::kControlFlag;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch:
      return GlobalEvent::kOptionFlag;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
      return GlobalEvent::kCommandFlag;
    default:
      return 0;
  }
}

/// The event type of a raw button press (X buttons 4–7 are the wheel's steps).
std::uint32_t typeOfButtonPress(int button) {
  switch (button) {
    case 1:
      return GlobalEvent::leftMouseDown;
    case 3:
      return GlobalEvent::rightMouseDown;
    case 4:
    case 5:
    case 6:
    case 7:
      return GlobalEvent::scrollWheel;
    default:
      return GlobalEvent::otherMouseDown;
  }
}

}  // namespace

/// The reading thread and everything it owns; only `stop` and the constructor run elsewhere.
class XInputEventMonitor::Reader {
 public:
  using Sink = std::function<void(Observed)>;

  Reader(SyntheticKeyLedger* ledger, Sink sink) : m_ledger(ledger), m_sink(std::move(sink)) {}

  /// Starts the thread; false (and no thread) when the X server offers no XInput 2.2.
  bool start() {
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
      return false;
    }
    std::promise<bool> ready;
    std::future<bool> started = ready.get_future();
    m_thread = std::thread([this, ready = std::move(ready)]() mutable {
      const bool ok = setUp();
      ready.set_value(ok);
      if (ok) {
        run();
      }
      tearDown();
    });
    if (!started.get()) {
      m_thread.join();
      return false;
    }
    return true;
  }

  ~Reader() {
    if (m_thread.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
      m_thread.join();
    }
    if (m_wake >= 0) {
      ::close(m_wake);
    }
  }

 private:
  bool setUp() {
    installXlibErrorHandler();
    m_display = XOpenDisplay(nullptr);
    if (m_display == nullptr) {
      return false;
    }
    int event = 0;
    int error = 0;
    if (!XQueryExtension(m_display, "XInputExtension", &m_xiOpcode, &event, &error)) {
      return false;
    }
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(m_display, &major, &minor) != Success) {
      return false;
    }
    int xkbOpcode = 0;
    int xkbMajor = XkbMajorVersion;
    int xkbMinor = XkbMinorVersion;
    if (!XkbQueryExtension(m_display, &xkbOpcode, &m_xkbEventBase, &error, &xkbMajor, &xkbMinor)) {
      return false;
    }
    m_x = std::make_unique<x11::XcbConnection>();
    if (!m_x->ok()) {
      return false;
    }
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XISetMask(bits.data(), XI_RawButtonPress);
    XISetMask(bits.data(), XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
    // Keymap changes and the active group arrive in order with the key events, so each key
    // is read with the map of its own moment.
    XkbSelectEvents(m_display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    XkbSelectEventDetails(m_display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                          XkbGroupStateMask);
    XkbStateRec state{};
    if (XkbGetState(m_display, XkbUseCoreKbd, &state) == Success) {
      m_group = state.group;
    }
    loadModifierMap();
    XSync(m_display, False);
    m_rootHeight = DisplayHeight(m_display, DefaultScreen(m_display));
    return true;
  }

  void tearDown() {
    m_x.reset();
    if (m_display != nullptr) {
      XCloseDisplay(m_display);
      m_display = nullptr;
    }
  }

  void loadModifierMap() {
    m_modifierMask.fill(0);
    XModifierKeymap* map = XGetModifierMapping(m_display);
    if (map == nullptr) {
      return;
    }
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
        if (keycode != 0) {
          m_modifierMask[keycode] |= static_cast<unsigned>(1U << modifier);
        }
      }
    }
    XFreeModifiermap(map);
  }

  void run() {
    const int xfd = ConnectionNumber(m_display);
    while (true) {
      while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        handle(event);
      }
      std::array<pollfd, 2> fds{{{xfd, POLLIN, 0}, {m_wake, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        return;
      }
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
        logger().error("Event monitor lost its X connection");
        return;
      }
    }
  }

  void handle(XEvent& event) {
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      loadModifierMap();
      return;
    }
    if (event.type == m_xkbEventBase) {
      const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
      if (xkb.any.xkb_type == XkbStateNotify) {
        m_group = xkb.state.group;
      } else if (xkb.any.xkb_type == XkbMapNotify) {
        XkbRefreshKeyboardMapping(const_cast<XkbMapNotifyEvent*>(&xkb.map));
        loadModifierMap();
      } else if (xkb.any.xkb_type == XkbNewKeyboardNotify) {
        loadModifierMap();
      }
      return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != m_xiOpcode ||
        !XGetEventData(m_display, &event.xcookie)) {
      return;
    }
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    switch (event.xcookie.evtype) {
      case XI_RawKeyPress:
        onKey(raw->detail, true);
        break;
      case XI_RawKeyRelease:
        onKey(raw->detail, false);
        break;
      case XI_RawButtonPress:
        onButton(typeOfButtonPress(raw->detail));
        break;
      case XI_RawButtonRelease:
        if (raw->detail == 1) {
          onButton(GlobalEvent::leftMouseUp);
        }
        break;
      default:
        break;
    }
    XFreeEventData(m_display, &event.xcookie);
  }

  std::uint64_t modifierFlags() const {
    std::uint64_t flags = 0;
    for (int keycode : m_heldModifiers) {
      flags |= flagOfModifier(XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(keycode), 0, 0));
    }
    return flags;
  }

  unsigned modifierState() const {
    unsigned state = 0;
    for (int keycode : m_heldModifiers) {
      state |= m_modifierMask[static_cast<std::size_t>(keycode) & 0xFF];
    }
    return state;
  }

  void onKey(int keycode, bool press) {
    if (keycode < 8 || keycode > 255) {
      return;
    }
    const bool ours =
        m_ledger != nullptr && m_ledger->consume(static_cast<std::uint8_t>(keycode), press);
    const KeySym base = XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(keycode), m_group, 0);
    // Our own presses and releases change the server's modifier state too: track them all.
    if (isModifierKeysym(base) || m_modifierMask[static_cast<std::size_t>(keycode)] != 0) {
      if (press) {
        m_heldModifiers.insert(keycode);
      } else {
        m_heldModifiers.erase(keycode);
      }
      if (isModifierKeysym(base)) {
        return;
      }
    }
    if (!press || ours) {
      return;
    }
    KeySym keysym = NoSymbol;
    unsigned consumed = 0;
    const unsigned state = modifierState() | XkbBuildCoreState(0, m_group);
    if (!XkbLookupKeySym(m_display, static_cast<KeyCode>(keycode), state, &consumed, &keysym)) {
      keysym = base;
    }
    // Keys typed into our own windows are ours to handle.
    const auto active = x11::activeClientWindow(*m_x);
    if (active && x11::windowPid(*m_x, *active) == static_cast<std::int64_t>(::getpid())) {
      return;
    }
    Observed observed = locate();
    observed.event.type = GlobalEvent::keyDown;
    observed.event.keyCode =
        macKeyCodeForKeysym(static_cast<std::uint32_t>(keysym)).value_or(kUnmappedMacKeyCode);
    observed.event.modifierFlags = modifierFlags();
    m_sink(std::move(observed));
  }

  void onButton(std::uint32_t type) {
    Observed observed = locate();
    if (observed.event.windowOwnerProcessIdentifier == static_cast<std::int64_t>(::getpid())) {
      return;
    }
    observed.event.type = type;
    observed.event.modifierFlags = modifierFlags();
    m_sink(std::move(observed));
  }

  /// The pointer and the window under it now.
  Observed locate() {
    Observed observed;
    observed.rootHeight = m_rootHeight;
    const std::optional<x11::PointerState> pointer = x11::queryPointer(*m_x);
    if (pointer) {
      observed.rootX = pointer->rootX;
      observed.rootY = pointer->rootY;
      if (pointer->client != XCB_WINDOW_NONE) {
        observed.event.windowNumber = pointer->client;
        observed.event.windowOwnerProcessIdentifier = x11::windowPid(*m_x, pointer->client);
      }
    }
    return observed;
  }

  SyntheticKeyLedger* m_ledger;
  Sink m_sink;
  int m_wake = -1;
  std::thread m_thread;
  ::Display* m_display = nullptr;
  std::unique_ptr<x11::XcbConnection> m_x;
  int m_xiOpcode = 0;
  int m_xkbEventBase = 0;
  int m_group = 0;
  int m_rootHeight = 0;
  std::array<unsigned, 256> m_modifierMask{};  // keycode → core modifier bits
  std::set<int> m_heldModifiers;
};

XInputEventMonitor::XInputEventMonitor(const Screens* screens, SyntheticKeyLedger* ledger,
                                       const DisplayScale* scale)
    : m_screens(screens), m_ledger(ledger), m_scale(scale) {}

XInputEventMonitor::~XInputEventMonitor() {
  // Joins the reader first; queued deliveries still pending die with the context.
  m_reader.reset();
}

std::optional<EventMonitor::MonitorId> XInputEventMonitor::addGlobalMonitor(std::uint64_t mask,
                                                                            Handler handler) {
  if (!m_reader) {
    auto reader = std::make_unique<Reader>(m_ledger, [this](Observed observed) {
      QMetaObject::invokeMethod(
          &m_context, [this, observed = std::move(observed)] { deliver(observed); },
          Qt::QueuedConnection);
    });
    if (!reader->start()) {
      logger().error("Global event monitor unavailable: no XInput 2.2 on the X server");
      return std::nullopt;
    }
    m_reader = std::move(reader);
  }
  const MonitorId id = ++m_next;
  m_monitors[id] = {mask, std::move(handler)};
  return id;
}

void XInputEventMonitor::removeMonitor(MonitorId id) {
  m_monitors.erase(id);
}

void XInputEventMonitor::deliver(Observed observed) {
  double height = observed.rootHeight;
  if (m_screens != nullptr) {
    const std::vector<ScreenInfo> screens = m_screens->screens();
    if (!screens.empty()) {
      height = screens.front().frame.height();
    }
  }
  // X reports pixels; the screens' height is in points.
  const Point pixels{static_cast<double>(observed.rootX), static_cast<double>(observed.rootY)};
  const Point points = m_scale != nullptr ? m_scale->toPoints(pixels) : pixels;
  observed.event.location = Point{points.x, height - points.y};
  // A handler may add or remove monitors: walk the ids present now.
  std::vector<MonitorId> ids;
  for (const auto& [id, monitor] : m_monitors) {
    if ((monitor.mask & eventMaskBit(observed.event.type)) != 0) {
      ids.push_back(id);
    }
  }
  for (MonitorId id : ids) {
    const auto it = m_monitors.find(id);
    if (it != m_monitors.end()) {
      const Handler handler = it->second.handler;
      handler(observed.event);
    }
  }
}

}  // namespace penwhisk
