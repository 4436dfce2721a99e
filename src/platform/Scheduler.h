#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace penwhisk {

/// Timers on the main thread's event loop, and the clock they run on. Waits in the core are
/// timers driven by this port (never nested event loops), so tests drive time by hand.
class Scheduler {
 public:
  using TimerId = std::uint64_t;
  using Callback = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  virtual ~Scheduler() = default;

  /// Calls `callback` once on the main thread after `delay`.
  virtual TimerId scheduleAfter(std::chrono::milliseconds delay, Callback callback) = 0;
  /// Calls `callback` on the main thread every `interval` until cancelled.
  virtual TimerId scheduleRepeating(std::chrono::milliseconds interval, Callback callback) = 0;
  /// Stops a timer; nothing happens for one that already fired or was cancelled.
  virtual void cancel(TimerId id) = 0;
  /// Calls `callback` on the main thread as soon as possible after the current work. The one
  /// call that may be made from any thread.
  virtual void post(Callback callback) = 0;
  /// The current time of the clock the timers run on.
  virtual Clock::time_point now() const = 0;
};

}  // namespace penwhisk
