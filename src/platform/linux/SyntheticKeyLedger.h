#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace penwhisk {

/// The keys this process synthesized and has not yet seen come back: the raw-event monitor
/// sees our own XTest keys like anyone's (the XTEST device only says "synthetic", not whose),
/// and must not report them as the user's typing. The key synthesizer notes each event it
/// posts; the monitor consumes the matching one. Thread-safe.
class SyntheticKeyLedger final {
 public:
  using Clock = std::chrono::steady_clock;
  /// A posted key reaches the raw-event stream within milliseconds; one not seen by then was
  /// lost, and a later user key with the same code must count as the user's.
  static constexpr std::chrono::milliseconds kLifetime{500};

  void expect(std::uint8_t keycode, bool press, Clock::time_point now = Clock::now());
  /// True, forgetting the entry, when a noted event of this key and direction is pending.
  bool consume(std::uint8_t keycode, bool press, Clock::time_point now = Clock::now());

 private:
  struct Entry {
    std::uint8_t keycode;
    bool press;
    Clock::time_point at;
  };
  void expire(Clock::time_point now);

  std::mutex m_mutex;
  std::deque<Entry> m_entries;
};

}  // namespace penwhisk
