#pragma once

#include <QObject>
#include <cstdint>
#include <optional>

#include "platform/EventMonitor.h"

namespace penwhisk {

/// Owns the one global event monitor of the overlay and republishes every event it delivers
/// through `globalEvent` (the event publisher). The platform delivers only events aimed at other
/// applications, so clicks and keys in this process's own panels never arrive here.
class EventHandler final : public QObject {
  Q_OBJECT

 public:
  /// Left mouse down (1), left mouse up (2), right mouse down (3), key down (10), scroll wheel
  /// (22) and other mouse down (25): bit n for event type n.
  static constexpr std::uint64_t kEventMask = 0x240040E;

  /// Installs the monitor on `monitor` (nothing when it is null or refuses).
  explicit EventHandler(EventMonitor* monitor, QObject* parent = nullptr);
  /// Removes the monitor.
  ~EventHandler() override;

  std::optional<EventMonitor::MonitorId> globalMonitor() const { return m_globalMonitor; }

 signals:
  void globalEvent(const penwhisk::GlobalEvent& event);

 private:
  EventMonitor* m_monitor;
  std::optional<EventMonitor::MonitorId> m_globalMonitor;
};

}  // namespace penwhisk
