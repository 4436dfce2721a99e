/*
 * Builds one Linux adapter per platform port, publishes each as a non-owning pointer in the
 * process-wide `platformServices()` table, and empties that table again when destroyed. Members
 * are initialised in the order the header declares them, so the display scale, the screens and the
 * key ledger exist before the adapters that are handed them. The scale is shared with the
 * accessibility adapter and passed as a raw pointer to the workspace and the event monitor. The
 * ledger links the synthesizer, which records its keys, to the event monitor, which skips them.
 */
#include "platform/linux/LinuxPlatform.h"

#include <QObject>

#include "platform/PlatformServices.h"
#include "platform/QtScheduler.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/DisplayScale.h"
#include "platform/linux/FallbackSecretStore.h"
#include "platform/linux/JsonFileUserDefaults.h"
#include "platform/linux/PosixFileSystem.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/SyntheticKeyLedger.h"
#include "platform/linux/SyslogSystemLog.h"
#include "platform/linux/X11KeyGrabber.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XInputEventMonitor.h"
#include "platform/linux/XTestKeySynthesizer.h"
#include "platform/linux/XcbWindowHints.h"

namespace penwhisk {

// Objects are built in the header's declaration order, not the order of this list. Passing
// `m_screens.get()` or `m_keyLedger.get()` to a later member therefore relies on that member being
// declared after them.
LinuxPlatform::LinuxPlatform()
    : m_scale(std::make_shared<DisplayScale>()),
      m_screenWatch(std::make_unique<QObject>()),
      m_screens(std::make_unique<QtScreens>()),
      m_userDefaults(std::make_unique<JsonFileUserDefaults>(JsonFileUserDefaults::defaultPath())),
      m_secretStore(makeSecretStore()),
      m_workspace(std::make_unique<X11Workspace>(m_screens.get(), m_scale.get())),
      m_keyGrabber(std::make_unique<X11KeyGrabber>()),
      m_accessibility(
          std::make_unique<AtspiAccessibility>(AtspiAccessibility::kDefaultCallBound, m_scale)),
      m_scheduler(std::make_unique<QtScheduler>()),
      m_systemLog(std::make_unique<SyslogSystemLog>()),
      m_fileSystem(std::make_unique<PosixFileSystem>()),
      m_pasteboard(std::make_unique<QtPasteboard>()),
      m_keyLedger(std::make_unique<SyntheticKeyLedger>()),
      m_keySynthesizer(std::make_unique<XTestKeySynthesizer>(m_keyLedger.get())),
      m_eventMonitor(
          std::make_unique<XInputEventMonitor>(m_screens.get(), m_keyLedger.get(), m_scale.get())),
      m_windowHints(std::make_unique<XcbWindowHints>()) {
  // The scale keeps tracking Qt's screens only while `m_screenWatch` lives, so the watcher is
  // owned here for the whole life of the platform.
  m_scale->followQtScreens(m_screenWatch.get());
  // Every pointer stored here stays owned by this object and is valid only until the destructor
  // runs.
  PlatformServices& services = platformServices();
  services.userDefaults = m_userDefaults.get();
  services.secretStore = m_secretStore.get();
  services.workspace = m_workspace.get();
  services.keyGrabber = m_keyGrabber.get();
  services.accessibility = m_accessibility.get();
  services.screens = m_screens.get();
  services.scheduler = m_scheduler.get();
  services.systemLog = m_systemLog.get();
  services.fileSystem = m_fileSystem.get();
  services.pasteboard = m_pasteboard.get();
  services.keySynthesizer = m_keySynthesizer.get();
  services.eventMonitor = m_eventMonitor.get();
  services.windowHints = m_windowHints.get();
}

LinuxPlatform::~LinuxPlatform() {
  // The destructor body runs before any member is destroyed, so the table is emptied before an
  // adapter it points at goes away.
  platformServices() = PlatformServices{};
}

}  // namespace penwhisk
