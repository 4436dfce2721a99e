/*
 * Tracks whether the process has accessibility trust. Each check asks the platform on the calling
 * thread and posts the answer through the scheduler. A request posts the system prompt and starts
 * a repeating timer that rechecks until a true answer stops it. Posted work and timer ticks hold
 * `m_self` weakly, so they do nothing once the manager is gone. The shared instance needs all
 * three platform services.
 */
#include "settings/state/PermissionManager.h"

#include <stdexcept>

#include "platform/Accessibility.h"
#include "platform/PlatformServices.h"
#include "platform/SystemLog.h"

namespace penwhisk {

PermissionManager& PermissionManager::shared() {
  static PermissionManager* instance = [] {
    PlatformServices& services = platformServices();
    if (services.accessibility == nullptr || services.systemLog == nullptr ||
        services.scheduler == nullptr) {
      throw std::logic_error("PermissionManager::shared() used before the platform was set up");
    }
    return new PermissionManager(*services.accessibility, *services.systemLog, *services.scheduler);
  }();
  return *instance;
}

PermissionManager::PermissionManager(Accessibility& accessibility, SystemLog& systemLog,
                                     Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      m_accessibility(accessibility),
      m_systemLog(systemLog),
      m_scheduler(scheduler),
      m_self(std::make_shared<PermissionManager*>(this)) {
  // The flag stays false until this queued first answer runs.
  checkAccessibilityPermission();
}

PermissionManager::~PermissionManager() {
  // `m_self` is reset before the timer is cancelled, so any tick or posted call that still runs
  // finds the weak pointer expired.
  m_self.reset();
  stopTimer();
}

void PermissionManager::setHasAccessibilityPermission(bool value) {
  m_hasAccessibilityPermission = value;
  // A false value leaves a running timer in place, so monitoring continues.
  if (value) {
    stopTimer();
  }
  emit hasAccessibilityPermissionChanged(value);
}

void PermissionManager::checkAccessibilityPermission() {
  const bool trusted = m_accessibility.isProcessTrusted();
  m_scheduler.post([weak = std::weak_ptr(m_self), trusted] {
    if (const auto self = weak.lock()) {
      (*self)->setHasAccessibilityPermission(trusted);
    }
  });
}

void PermissionManager::requestAccessibilityPermission() {
  m_scheduler.post([weak = std::weak_ptr(m_self)] {
    if (const auto self = weak.lock()) {
      (*self)->m_systemLog.write("requestAccessibilityPermission");
      (*self)->m_accessibility.isProcessTrustedWithPrompt();
    }
  });
  startMonitoring();
}

void PermissionManager::startMonitoring() {
  if (m_hasAccessibilityPermission) {
    return;
  }
  // The old timer is cancelled first, so repeated requests never leave more than one timer
  // running.
  stopTimer();
  m_monitoringTimer =
      m_scheduler.scheduleRepeating(kMonitoringInterval, [weak = std::weak_ptr(m_self)] {
        if (const auto self = weak.lock()) {
          (*self)->checkAccessibilityPermission();
        }
      });
}

void PermissionManager::stopTimer() {
  if (m_monitoringTimer) {
    m_scheduler.cancel(*m_monitoringTimer);
    m_monitoringTimer.reset();
  }
}

}  // namespace penwhisk
