/*
 * Turns a portable-text shortcut into passive key grabs on the root window of the application's
 * own xcb connection, and reports when the grabbed key is released. grab first releases any
 * earlier grab, then parses the combination and maps its key to a keysym and then a keycode. It
 * grabs that keycode with the shortcut's modifiers plus each lock combination from lockVariants,
 * undoing every grab if any of them fails. nativeEventFilter then watches xcb key events: a press
 * with exactly the shortcut's modifiers sets m_pressed, and the matching release calls the
 * handler. Without an X11 connection, every non-empty grab is unavailable.
 */
#include "platform/linux/X11KeyGrabber.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QGuiApplication>
#include <QKeySequence>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

namespace penwhisk {

namespace {

constexpr std::uint16_t kLockMask = XCB_MOD_MASK_LOCK;
// The X core error code the name refers to; a grab gets it when another client already holds that
// key and modifier state.
constexpr std::uint8_t kBadAccess = 10;

xcb_connection_t* xcb(void* connection) {
  return static_cast<xcb_connection_t*>(connection);
}

// X keysyms of the keys Qt names outside the Latin-1 range.
std::optional<xcb_keysym_t> specialKeysym(int key) {
  struct Entry {
    int qtKey;
    xcb_keysym_t keysym;
  };
  static constexpr std::array<Entry, 20> kTable{{
      {Qt::Key_Escape, 0xff1b}, {Qt::Key_Tab, 0xff09},      {Qt::Key_Backspace, 0xff08},
      {Qt::Key_Return, 0xff0d}, {Qt::Key_Enter, 0xff8d},    {Qt::Key_Insert, 0xff63},
      {Qt::Key_Delete, 0xffff}, {Qt::Key_Pause, 0xff13},    {Qt::Key_Print, 0xff61},
      {Qt::Key_Home, 0xff50},   {Qt::Key_End, 0xff57},      {Qt::Key_Left, 0xff51},
      {Qt::Key_Up, 0xff52},     {Qt::Key_Right, 0xff53},    {Qt::Key_Down, 0xff54},
      {Qt::Key_PageUp, 0xff55}, {Qt::Key_PageDown, 0xff56}, {Qt::Key_Menu, 0xff67},
      {Qt::Key_Space, 0x0020},  {Qt::Key_Backtab, 0xff09},
  }};
  for (const Entry& entry : kTable) {
    if (entry.qtKey == key) {
      return entry.keysym;
    }
  }
  // Function keys run consecutively in both Qt and X, so F1 through F35 map by their offset from
  // F1.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
    return 0xffbe + static_cast<xcb_keysym_t>(key - Qt::Key_F1);
  }
  // Other Latin-1 keys use their Qt code as the keysym. For example, Qt::Key_A (0x41) gives 0x61.
  if (key >= 0x20 && key <= 0xff) {
    // Qt names letters in upper case; the unshifted keysym is the lower-case one.
    return (key >= 'A' && key <= 'Z') ? static_cast<xcb_keysym_t>(key - 'A' + 'a')
                                      : static_cast<xcb_keysym_t>(key);
  }
  return std::nullopt;
}

// Alt maps to Mod1 and Meta to Mod4; any other Qt modifier, such as Keypad, is dropped.
std::uint16_t xcbModifiers(Qt::KeyboardModifiers modifiers) {
  std::uint16_t mask = 0;
  if (modifiers & Qt::ShiftModifier)
    mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & Qt::ControlModifier)
    mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & Qt::AltModifier)
    mask |= XCB_MOD_MASK_1;
  if (modifiers & Qt::MetaModifier)
    mask |= XCB_MOD_MASK_4;
  return mask;
}

}  // namespace

X11KeyGrabber::X11KeyGrabber() {
  // qGuiApp is null without a QGuiApplication, and the X11 interface is null on other platforms.
  // In either case m_connection stays null and grab reports unavailable.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) {
    return;
  }
  m_connection = x11->connection();
  const xcb_setup_t* setup = xcb_get_setup(xcb(m_connection));
  // Uses the root of the first screen in the connection's setup.
  m_root = xcb_setup_roots_iterator(setup).data->root;
  qGuiApp->installNativeEventFilter(this);
}

X11KeyGrabber::~X11KeyGrabber() {
  // Grabs and the filter exist only when a connection was found.
  if (m_connection != nullptr) {
    ungrab();
    if (qGuiApp) {
      qGuiApp->removeNativeEventFilter(this);
    }
  }
}

// NumLock has no fixed modifier bit: find the one the server's modifier map gives it.
std::vector<std::uint16_t> X11KeyGrabber::lockVariants() const {
  // Looks up the keycodes bound to Num_Lock and scans the eight modifier rows of the server's map.
  // The row that holds one of them gives the bit: for example, row 4 gives 1 << 4 = 0x10.
  std::uint16_t numLock = 0;
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
      xcb_key_symbols_alloc(xcb(m_connection)), &xcb_key_symbols_free);
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> numLockCodes(
      xcb_key_symbols_get_keycode(symbols.get(), 0xff7f /* Num_Lock */), &std::free);
  auto cookie = xcb_get_modifier_mapping(xcb(m_connection));
  std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> reply(
      xcb_get_modifier_mapping_reply(xcb(m_connection), cookie, nullptr), &std::free);
  if (reply && numLockCodes) {
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8 && numLock == 0; ++modifier) {
      for (int i = 0; i < perModifier; ++i) {
        const xcb_keycode_t code = map[modifier * perModifier + i];
        // The keycode list ends with XCB_NO_SYMBOL; a 0 in the modifier map is an empty slot.
        for (const xcb_keycode_t* c = numLockCodes.get(); *c != XCB_NO_SYMBOL; ++c) {
          if (code != 0 && code == *c) {
            numLock = static_cast<std::uint16_t>(1u << modifier);
          }
        }
      }
    }
  }
  // Passive grabs match the modifier state exactly, so each lock combination needs its own grab.
  // That makes four variants when NumLock has a bit, and two otherwise.
  std::vector<std::uint16_t> variants{0, kLockMask};
  if (numLock != 0) {
    variants.push_back(numLock);
    variants.push_back(static_cast<std::uint16_t>(numLock | kLockMask));
  }
  return variants;
}

KeyGrabber::Result X11KeyGrabber::grab(const std::string& combination) {
  if (m_connection == nullptr) {
    // Without X, clearing the shortcut still succeeds.
    return combination.empty() ? Result::ok : Result::unavailable;
  }
  // The previous shortcut is released first, so a new shortcut that fails leaves nothing grabbed.
  ungrab();
  if (combination.empty()) {
    return Result::ok;
  }
  const QKeySequence sequence =
      QKeySequence::fromString(QString::fromStdString(combination), QKeySequence::PortableText);
  if (sequence.isEmpty()) {
    return Result::invalid;
  }
  // Only the first chord of a multi-chord sequence is used.
  const QKeyCombination key = sequence[0];
  const auto keysym = specialKeysym(key.key());
  if (!keysym) {
    return Result::invalid;
  }
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
      xcb_key_symbols_alloc(xcb(m_connection)), &xcb_key_symbols_free);
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
      xcb_key_symbols_get_keycode(symbols.get(), *keysym), &std::free);
  if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
    return Result::invalid;
  }
  // Only the first keycode bound to the keysym is grabbed, and it is also the one the filter
  // watches.
  m_keycode = codes.get()[0];
  m_modifiers = xcbModifiers(key.keyboardModifiers());

  Result result = Result::ok;
  for (const std::uint16_t lock : lockVariants()) {
    const std::uint16_t modifiers = m_modifiers | lock;
    // The checked request, followed by xcb_request_check, waits for the server's answer to each
    // grab, so a conflict stops the loop before the next variant.
    const auto cookie = xcb_grab_key_checked(xcb(m_connection), 1, m_root, modifiers, m_keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(xcb(m_connection), cookie), &std::free);
    if (error) {
      result = error->error_code == kBadAccess ? Result::alreadyHeld : Result::invalid;
      break;
    }
    // Each successful grab is recorded so ungrab can release exactly what was taken, including a
    // partial set.
    m_grabs.push_back({m_keycode, modifiers});
  }
  if (result != Result::ok) {
    // A failure part way through leaves earlier variants grabbed; releasing them ensures no
    // partial shortcut remains.
    ungrab();
  }
  return result;
}

void X11KeyGrabber::ungrab() {
  for (const Grab& grab : m_grabs) {
    xcb_ungrab_key(xcb(m_connection), grab.keycode, m_root, grab.modifiers);
  }
  if (!m_grabs.empty()) {
    // ungrab_key is unchecked, so a flush is needed to send the requests now.
    xcb_flush(xcb(m_connection));
  }
  m_grabs.clear();
  // A keycode of 0 makes nativeEventFilter ignore every event until the next successful grab.
  m_keycode = 0;
  m_pressed = false;
}

void X11KeyGrabber::setKeyUpHandler(std::function<void()> handler) {
  m_handler = std::move(handler);
}

bool X11KeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || m_keycode == 0) {
    return false;
  }
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks events sent through SendEvent; masking it off lets those events count as
  // well.
  const std::uint8_t type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
    return false;
  }
  const auto* key = static_cast<const xcb_key_press_event_t*>(message);
  if (key->detail != m_keycode) {
    return false;
  }
  if (type == XCB_KEY_PRESS) {
    // Lock bits and mouse buttons do not change which shortcut was meant.
    const std::uint16_t relevant =
        XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    // For example, the shortcut Ctrl+Alt pressed with CapsLock on gives state Lock|Control|Mod1,
    // which masks to Control|Mod1 and matches.
    m_pressed = (key->state & relevant) == m_modifiers;
    // Returning true keeps the shortcut's press from reaching Qt; any other press with this
    // keycode passes through.
    return m_pressed;
  }
  // People (and xdotool) often let go of the modifiers before the key, so the release is
  // matched to the press, not to the modifiers still down.
  if (!m_pressed) {
    return false;
  }
  // Cleared before the handler runs, so a repeated release without a new press is not reported
  // twice.
  m_pressed = false;
  if (m_handler) {
    m_handler();
  }
  return true;
}

}  // namespace penwhisk
