/*
 * Runs scheduler callbacks on the Qt event loop. Each timer is a QTimer child of m_context, filed
 * in m_timers under an id starting at 1. One-shot timers remove themselves before calling back,
 * and destroying m_context destroys any timers still alive.
 */
#pragma once

#include <QObject>
#include <QTimer>
#include <map>
#include <utility>

#include "platform/Scheduler.h"

namespace penwhisk {

/// Timers of the Qt event loop of the thread that creates it (the GUI thread).
class QtScheduler final : public Scheduler {
 public:
  TimerId scheduleAfter(std::chrono::milliseconds delay, Callback callback) override {
    return start(delay, true, std::move(callback));
  }
  TimerId scheduleRepeating(std::chrono::milliseconds interval, Callback callback) override {
    return start(interval, false, std::move(callback));
  }
  // Unknown or already fired ids do nothing; deleteLater is used because this may run inside the
  // timer's own timeout.
  void cancel(TimerId id) override {
    const auto it = m_timers.find(id);
    if (it != m_timers.end()) {
      it->second->stop();
      it->second->deleteLater();
      m_timers.erase(it);
    }
  }
  void post(Callback callback) override {
    QMetaObject::invokeMethod(&m_context, std::move(callback), Qt::QueuedConnection);
  }
  Clock::time_point now() const override { return Clock::now(); }

 private:
  TimerId start(std::chrono::milliseconds delay, bool singleShot, Callback callback) {
    const TimerId id = ++m_next;
    auto* timer = new QTimer(&m_context);
    timer->setSingleShot(singleShot);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &m_context,
                     [this, id, singleShot, callback = std::move(callback)] {
                       if (singleShot) {
                         cancel(id);
                       }
                       callback();
                     });
    m_timers[id] = timer;
    timer->start(delay);
    return id;
  }

  QObject m_context;
  TimerId m_next = 0;
  std::map<TimerId, QTimer*> m_timers;
};

}  // namespace penwhisk
