#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Scheduler.h"

namespace penwhisk {

/// A hand-driven clock: timers fire only inside `advance`, in order of their due time, and
/// posted calls run inside `runPending` (which `advance` calls first).
class FakeScheduler final : public Scheduler {
 public:
  TimerId scheduleAfter(std::chrono::milliseconds delay, Callback callback) override {
    return add(delay, std::chrono::milliseconds(0), std::move(callback));
  }
  TimerId scheduleRepeating(std::chrono::milliseconds interval, Callback callback) override {
    return add(interval, interval, std::move(callback));
  }
  void cancel(TimerId id) override { m_timers.erase(id); }
  void post(Callback callback) override {
    std::lock_guard lock(m_postedMutex);
    m_posted.push_back(std::move(callback));
  }
  Clock::time_point now() const override { return m_now; }

  /// Runs the posted calls, including those they post.
  void runPending() {
    while (true) {
      Callback next;
      {
        std::lock_guard lock(m_postedMutex);
        if (m_posted.empty()) {
          return;
        }
        next = std::move(m_posted.front());
        m_posted.erase(m_posted.begin());
      }
      next();
    }
  }
  /// Moves the clock forward by `by`, firing every timer that falls due on the way.
  void advance(std::chrono::milliseconds by) {
    runPending();
    const Clock::time_point end = m_now + by;
    while (true) {
      auto due = m_timers.end();
      for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->second.due <= end && (due == m_timers.end() || it->second.due < due->second.due)) {
          due = it;
        }
      }
      if (due == m_timers.end()) {
        break;
      }
      m_now = due->second.due;
      Callback callback = due->second.callback;
      if (due->second.interval.count() > 0) {
        due->second.due += due->second.interval;
      } else {
        m_timers.erase(due);
      }
      callback();
      runPending();
    }
    m_now = end;
  }
  std::size_t pendingTimers() const { return m_timers.size(); }

 private:
  struct Timer {
    Clock::time_point due;
    std::chrono::milliseconds interval;
    Callback callback;
  };
  TimerId add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
              Callback callback) {
    const TimerId id = ++m_next;
    m_timers[id] = {m_now + delay, interval, std::move(callback)};
    return id;
  }

  Clock::time_point m_now{};
  TimerId m_next = 0;
  std::map<TimerId, Timer> m_timers;
  std::mutex m_postedMutex;
  std::vector<Callback> m_posted;
};

}  // namespace penwhisk
