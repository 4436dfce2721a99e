#pragma once

#include <map>
#include <memory>
#include <set>

#include "platform/KeySynthesizer.h"

namespace penwhisk {

class SyntheticKeyLedger;

/// Keys posted through XTest on an X connection of its own. The Command flag is sent as
/// Control (Ctrl+V pastes on Linux). Before a key goes down, the modifiers the user still holds
/// (Shift of the shortcut, say) are released, so that Ctrl+V does not arrive as Ctrl+Shift+V,
/// which GTK ignores. A keysym that no key of the active group produces without a modifier is
/// put on a spare keycode for the moment and cleared afterwards. Everything pressed is released
/// with the key, when a press fails half-way, and at the latest on destruction.
///
/// Each posted event is noted in the ledger (when given) so that the event monitor does not
/// take our keys for the user's. Used from one thread at a time (the main thread).
class XTestKeySynthesizer final : public KeySynthesizer {
 public:
  explicit XTestKeySynthesizer(SyntheticKeyLedger* ledger = nullptr);
  ~XTestKeySynthesizer() override;
  XTestKeySynthesizer(const XTestKeySynthesizer&) = delete;
  XTestKeySynthesizer& operator=(const XTestKeySynthesizer&) = delete;

  /// False when there is no X server with XTest, or for a key code without a keysym.
  bool available() const;
  bool postKeyboardEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) override;

 private:
  struct Display;
  std::uint8_t keycodeFor(std::uint32_t keysym);
  void releaseHeldModifiers();
  void fake(std::uint8_t keycode, bool press);
  void restoreSpareKey();
  void releaseAll();

  std::unique_ptr<Display> m_display;
  SyntheticKeyLedger* m_ledger;
  std::set<std::uint8_t> m_pressed;                // keys we hold down
  std::map<std::uint16_t, std::uint8_t> m_keyFor;  // core key code → keycode pressed for it
  std::uint8_t m_controlPressed = 0;               // the Control we pressed for Command
  std::uint8_t m_spareKeycode = 0;                 // remapped for the moment; 0: none
};

}  // namespace penwhisk
