#pragma once

#include <memory>

class QObject;

namespace penwhisk {

class UserDefaults;
class SecretStore;
class Workspace;
class KeyGrabber;
class Accessibility;
class Screens;
class SystemLog;
class FileSystem;
class Pasteboard;
class SyntheticKeyLedger;
class KeySynthesizer;
class EventMonitor;
class Scheduler;
class DisplayScale;
class WindowHints;

/// Owns the Linux adapters of every port for the life of the process and installs them into
/// `platformServices()`. Create it after the QApplication and before any shared instance.
class LinuxPlatform final {
 public:
  LinuxPlatform();
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

 private:
  // Screens first: the workspace, the event monitor and accessibility convert points with them
  // (and X's pixels into points with the scale).
  std::shared_ptr<DisplayScale> m_scale;
  std::unique_ptr<QObject> m_screenWatch;  // the scale follows Qt's screens while this lives
  std::unique_ptr<Screens> m_screens;
  std::unique_ptr<UserDefaults> m_userDefaults;
  std::unique_ptr<SecretStore> m_secretStore;
  std::unique_ptr<Workspace> m_workspace;
  std::unique_ptr<KeyGrabber> m_keyGrabber;
  std::unique_ptr<Accessibility> m_accessibility;
  std::unique_ptr<Scheduler> m_scheduler;
  std::unique_ptr<SystemLog> m_systemLog;
  std::unique_ptr<FileSystem> m_fileSystem;
  std::unique_ptr<Pasteboard> m_pasteboard;
  // Shared by the key synthesizer (notes its keys) and the event monitor (skips them).
  std::unique_ptr<SyntheticKeyLedger> m_keyLedger;
  std::unique_ptr<KeySynthesizer> m_keySynthesizer;
  std::unique_ptr<EventMonitor> m_eventMonitor;
  std::unique_ptr<WindowHints> m_windowHints;
};

}  // namespace penwhisk
