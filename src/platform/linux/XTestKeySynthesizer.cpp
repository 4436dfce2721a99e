#include "platform/linux/XTestKeySynthesizer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>

#include "platform/linux/MacKeyCodes.h"
#include "platform/linux/SyntheticKeyLedger.h"
#include "platform/linux/XlibErrors.h"

namespace penwhisk {

namespace {

/// The keysyms of lock keys: they sit in the modifier map but are toggles, not held
/// modifiers, and pressing them again would flip the user's lock.
bool isLockKeysym(KeySym keysym) {
  return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock ||
         keysym == XK_Scroll_Lock;
}

struct XkbMapDeleter {
  void operator()(XkbDescPtr map) const { XkbFreeKeyboard(map, 0, True); }
};

}  // namespace

struct XTestKeySynthesizer::Display {
  ::Display* display = nullptr;
  ~Display() {
    if (display != nullptr) {
      XCloseDisplay(display);
    }
  }
};

XTestKeySynthesizer::XTestKeySynthesizer(SyntheticKeyLedger* ledger)
    : m_display(std::make_unique<Display>()), m_ledger(ledger) {
  installXlibErrorHandler();
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return;
  }
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  int xkbOpcode = 0;
  int xkbMajor = XkbMajorVersion;
  int xkbMinor = XkbMinorVersion;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) ||
      !XkbQueryExtension(display, &xkbOpcode, &eventBase, &errorBase, &xkbMajor, &xkbMinor)) {
    XCloseDisplay(display);
    return;
  }
  m_display->display = display;
}

XTestKeySynthesizer::~XTestKeySynthesizer() {
  releaseAll();
  restoreSpareKey();
  if (m_display->display != nullptr) {
    XSync(m_display->display, False);
  }
}

bool XTestKeySynthesizer::available() const {
  return m_display->display != nullptr;
}

void XTestKeySynthesizer::fake(std::uint8_t keycode, bool press) {
  if (m_ledger != nullptr) {
    m_ledger->expect(keycode, press);
  }
  XTestFakeKeyEvent(m_display->display, keycode, press ? True : False, CurrentTime);
  if (press) {
    m_pressed.insert(keycode);
  } else {
    m_pressed.erase(keycode);
  }
}

void XTestKeySynthesizer::releaseHeldModifiers() {
  ::Display* display = m_display->display;
  std::array<char, 32> keys{};
  XQueryKeymap(display, keys.data());
  XModifierKeymap* modifiers = XGetModifierMapping(display);
  if (modifiers == nullptr) {
    return;
  }
  for (int index = 0; index < 8 * modifiers->max_keypermod; ++index) {
    const KeyCode keycode = modifiers->modifiermap[index];
    if (keycode == 0 || (keys[keycode / 8] & (1 << (keycode % 8))) == 0 ||
        m_pressed.count(keycode) != 0) {
      continue;
    }
    if (isLockKeysym(XkbKeycodeToKeysym(display, keycode, 0, 0))) {
      continue;
    }
    fake(keycode, false);
  }
  XFreeModifiermap(modifiers);
}

std::uint8_t XTestKeySynthesizer::keycodeFor(std::uint32_t keysym) {
  ::Display* display = m_display->display;
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  std::unique_ptr<XkbDescRec, XkbMapDeleter> map(
      XkbGetMap(display, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd));
  if (!map) {
    return 0;
  }
  // The key that gives the keysym in the active group without a modifier.
  for (int keycode = map->min_key_code; keycode <= map->max_key_code; ++keycode) {
    const int groups = XkbKeyNumGroups(map.get(), keycode);
    if (groups == 0) {
      continue;
    }
    const int group = state.group < groups ? state.group : 0;
    if (XkbKeySymEntry(map.get(), keycode, 0, group) == keysym) {
      return static_cast<std::uint8_t>(keycode);
    }
  }
  // None: borrow a keycode that has no keysyms for as long as the key is down.
  restoreSpareKey();
  for (int keycode = map->max_key_code; keycode >= map->min_key_code; --keycode) {
    if (XkbKeyNumSyms(map.get(), keycode) != 0) {
      continue;
    }
    KeySym symbol = keysym;
    XChangeKeyboardMapping(display, keycode, 1, &symbol, 1);
    XSync(display, False);
    m_spareKeycode = static_cast<std::uint8_t>(keycode);
    return m_spareKeycode;
  }
  return 0;
}

void XTestKeySynthesizer::restoreSpareKey() {
  if (m_spareKeycode == 0 || m_display->display == nullptr ||
      m_pressed.count(m_spareKeycode) != 0) {
    return;
  }
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(m_display->display, m_spareKeycode, 1, &none, 1);
  XSync(m_display->display, False);
  m_spareKeycode = 0;
}

void XTestKeySynthesizer::releaseAll() {
  if (m_display->display == nullptr) {
    return;
  }
  const std::set<std::uint8_t> pressed = m_pressed;
  for (std::uint8_t keycode : pressed) {
    fake(keycode, false);
  }
  m_keyFor.clear();
  m_controlPressed = 0;
}

bool XTestKeySynthesizer::postKeyboardEvent(std::uint16_t keyCode, bool keyDown,
                                            std::uint64_t flags) {
  ::Display* display = m_display->display;
  const std::optional<std::uint32_t> keysym = keysymForMacKeyCode(keyCode);
  if (display == nullptr || !keysym) {
    return false;
  }
  const bool command = (flags & kCommandFlag) != 0;

  if (!keyDown) {
    std::uint8_t keycode = 0;
    if (const auto it = m_keyFor.find(keyCode); it != m_keyFor.end()) {
      keycode = it->second;
      m_keyFor.erase(it);
    } else {
      keycode = keycodeFor(*keysym);
    }
    if (keycode == 0) {
      return false;
    }
    fake(keycode, false);
    if (command && m_controlPressed != 0 && m_keyFor.empty()) {
      fake(m_controlPressed, false);
      m_controlPressed = 0;
    }
    XSync(display, False);
    // The spare keycode is cleared on the next post: clients look keysyms up when they
    // handle the event, so its mapping must outlive this release a little.
    return true;
  }

  // The previous borrowed key is up by now and may be cleared.
  restoreSpareKey();
  releaseHeldModifiers();
  if (command && m_controlPressed == 0) {
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    if (control == 0) {
      XSync(display, False);
      return false;
    }
    fake(control, true);
    m_controlPressed = control;
  }
  const std::uint8_t keycode = keycodeFor(*keysym);
  if (keycode == 0) {
    // Nothing pressed for the key: the Control we pressed for it goes up again.
    if (m_controlPressed != 0 && m_keyFor.empty()) {
      fake(m_controlPressed, false);
      m_controlPressed = 0;
    }
    XSync(display, False);
    return false;
  }
  fake(keycode, true);
  m_keyFor[keyCode] = keycode;
  XSync(display, False);
  return true;
}

}  // namespace penwhisk
