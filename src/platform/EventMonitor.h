#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Geometry.h"

namespace penwhisk {

/// One global mouse or keyboard event of another application, in the shape of the `NSEvent`
/// values the overlay controller reads.
struct GlobalEvent {
  /// Event types (`NSEventType`); bit n of a monitor's mask selects type n.
  enum Type : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    keyDown = 10,
    scrollWheel = 22,
    otherMouseDown = 25,
  };
  /// Modifier flags (`NSEventModifierFlags`); Linux's Control is Control, Super is Command.
  static constexpr std::uint64_t kCapsLockFlag = 1ULL << 16;
  static constexpr std::uint64_t kShiftFlag = 1ULL << 17;
  static constexpr std::uint64_t kControlFlag = 1ULL << 18;
  static constexpr std::uint64_t kOptionFlag = 1ULL << 19;
  static constexpr std::uint64_t kCommandFlag = 1ULL << 20;

  std::uint32_t type = 0;
  /// macOS virtual key code of a key event (44 is the slash key whatever the layout); 0 for
  /// mouse events.
  std::uint16_t keyCode = 0;
  std::uint64_t modifierFlags = 0;
  /// The pointer at the time of the event, bottom-left screen coordinates.
  Point location;
  /// The top-level window under the pointer (0 when none) and the process that owns it.
  std::int64_t windowNumber = 0;
  std::optional<std::int64_t> windowOwnerProcessIdentifier;

  bool operator==(const GlobalEvent&) const = default;
};

/// The bit of a monitor mask that selects events of `type`.
constexpr std::uint64_t eventMaskBit(std::uint32_t type) {
  return type < 64 ? (std::uint64_t{1} << type) : 0;
}

/// Global monitors of the events aimed at other applications
/// (`addGlobalMonitorForEventsMatchingMask:handler:`). Events aimed at this process's own
/// windows are never delivered, nor keys this process synthesized, nor presses of a modifier
/// key alone. Handlers run on the main thread.
class EventMonitor {
 public:
  using MonitorId = std::uint64_t;
  using Handler = std::function<void(const GlobalEvent&)>;

  virtual ~EventMonitor() = default;

  /// Installs a monitor for the events whose type bit is set in `mask`; nothing when the
  /// system cannot monitor global events.
  virtual std::optional<MonitorId> addGlobalMonitor(std::uint64_t mask, Handler handler) = 0;
  /// Removes a monitor; nothing happens for one already removed.
  virtual void removeMonitor(MonitorId id) = 0;
};

}  // namespace penwhisk
