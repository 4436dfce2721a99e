#pragma once

#include <QObject>
#include <memory>
#include <optional>

#include "platform/Scheduler.h"

namespace penwhisk {

class Accessibility;
class SystemLog;

/// Whether this process may use the accessibility interface, which every capture and insertion
/// needs. After a request it checks again every 2.0 seconds until trust is granted; once the
/// flag is true nothing checks it again. Used on the main thread.
class PermissionManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasAccessibilityPermission READ hasAccessibilityPermission WRITE
                 setHasAccessibilityPermission NOTIFY hasAccessibilityPermissionChanged)

 public:
  static constexpr std::chrono::milliseconds kMonitoringInterval{2000};

  /// The instance of the process, created on first use from `platformServices()`.
  static PermissionManager& shared();

  /// Starts with the flag false and queues the first check at once.
  PermissionManager(Accessibility& accessibility, SystemLog& systemLog, Scheduler& scheduler,
                    QObject* parent = nullptr);
  ~PermissionManager() override;

  bool hasAccessibilityPermission() const { return m_hasAccessibilityPermission; }
  /// Announces every assignment; a true value also stops the monitoring timer.
  void setHasAccessibilityPermission(bool value);
  /// The running 2.0-second check timer, present only while waiting for trust after a request.
  std::optional<Scheduler::TimerId> monitoringTimer() const { return m_monitoringTimer; }

  /// Asks for trust now, on the calling thread (any thread), and delivers the answer to the
  /// flag on the main thread.
  void checkAccessibilityPermission();
  /// Shows the system's trust prompt (queued on the main thread) and starts monitoring.
  void requestAccessibilityPermission();
  /// Replaces the monitoring timer with a new one, unless trust is already known.
  void startMonitoring();

 signals:
  void hasAccessibilityPermissionChanged(bool value);

 private:
  void stopTimer();

  Accessibility& m_accessibility;
  SystemLog& m_systemLog;
  Scheduler& m_scheduler;
  bool m_hasAccessibilityPermission = false;
  std::optional<Scheduler::TimerId> m_monitoringTimer;
  // Queued calls and timer ticks hold this weakly, so they do nothing once the manager is gone.
  std::shared_ptr<PermissionManager*> m_self;
};

}  // namespace penwhisk
