#pragma once

#include <map>
#include <vector>

#include "platform/Scheduler.h"

namespace penwhisk {

/// A scheduler whose clock only moves when the test says so. Posted calls run on `drain()`;
/// timers fire in `advance()` at their due times, in order.
class ManualScheduler final : public Scheduler {
 public:
  TimerId scheduleAfter(std::chrono::milliseconds delay, Callback callback) override {
    return add(delay, std::move(callback), false);
  }
  TimerId scheduleRepeating(std::chrono::milliseconds interval, Callback callback) override {
    return add(interval, std::move(callback), true);
  }
  void cancel(TimerId id) override { m_timers.erase(id); }
  void post(Callback callback) override { m_posted.push_back(std::move(callback)); }
  Clock::time_point now() const override { return m_now; }

  /// Runs the posted calls, including those posted while running.
  void drain() {
    while (!m_posted.empty()) {
      auto calls = std::move(m_posted);
      m_posted.clear();
      for (auto& call : calls) {
        call();
      }
    }
  }

  /// Moves the clock forward, firing due timers (and draining after each).
  void advance(std::chrono::milliseconds by) {
    const Clock::time_point end = m_now + by;
    drain();
    for (;;) {
      auto next = m_timers.end();
      for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->second.due <= end &&
            (next == m_timers.end() || it->second.due < next->second.due)) {
          next = it;
        }
      }
      if (next == m_timers.end()) {
        break;
      }
      m_now = next->second.due;
      Callback callback = next->second.callback;
      if (next->second.repeating) {
        next->second.due += next->second.interval;
      } else {
        m_timers.erase(next);
      }
      callback();
      drain();
    }
    m_now = end;
  }

  std::size_t activeTimers() const { return m_timers.size(); }
  std::size_t pendingPosts() const { return m_posted.size(); }

 private:
  struct Timer {
    Clock::time_point due;
    std::chrono::milliseconds interval;
    Callback callback;
    bool repeating;
  };
  TimerId add(std::chrono::milliseconds interval, Callback callback, bool repeating) {
    const TimerId id = ++m_lastId;
    m_timers[id] = Timer{m_now + interval, interval, std::move(callback), repeating};
    return id;
  }

  Clock::time_point m_now{};
  TimerId m_lastId = 0;
  std::map<TimerId, Timer> m_timers;
  std::vector<Callback> m_posted;
};

}  // namespace penwhisk
