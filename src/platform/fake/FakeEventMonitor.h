#pragma once

#include <map>
#include <vector>

#include "platform/EventMonitor.h"

namespace penwhisk {

/// Scripted global events: `deliver` hands an event to every installed monitor whose mask selects
/// its type, synchronously (tests run on the main thread). `unavailable` makes installing fail.
class FakeEventMonitor final : public EventMonitor {
 public:
  std::optional<MonitorId> addGlobalMonitor(std::uint64_t mask, Handler handler) override {
    if (unavailable) {
      return std::nullopt;
    }
    const MonitorId id = ++m_next;
    m_monitors[id] = {mask, std::move(handler)};
    return id;
  }
  void removeMonitor(MonitorId id) override { m_monitors.erase(id); }

  void deliver(const GlobalEvent& event) {
    // A handler may remove monitors: walk a copy of the ids.
    std::vector<MonitorId> ids;
    for (const auto& [id, monitor] : m_monitors) {
      ids.push_back(id);
    }
    for (MonitorId id : ids) {
      const auto it = m_monitors.find(id);
      if (it != m_monitors.end() && (it->second.mask & eventMaskBit(event.type)) != 0) {
        const Handler handler = it->second.handler;
        handler(event);
      }
    }
  }
  std::size_t monitorCount() const { return m_monitors.size(); }

  bool unavailable = false;

 private:
  struct Monitor {
    std::uint64_t mask = 0;
    Handler handler;
  };
  MonitorId m_next = 0;
  std::map<MonitorId, Monitor> m_monitors;
};

}  // namespace penwhisk
