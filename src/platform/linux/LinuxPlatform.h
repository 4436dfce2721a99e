#pragma once

#include <memory>

namespace penwhisk {

class UserDefaults;
class SecretStore;
class Workspace;
class KeyGrabber;

/// Owns the Linux adapters of every port for the life of the process and installs them into
/// `platformServices()`. Create it after the QApplication and before any shared instance.
class LinuxPlatform final {
 public:
  LinuxPlatform();
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

 private:
  std::unique_ptr<UserDefaults> m_userDefaults;
  std::unique_ptr<SecretStore> m_secretStore;
  std::unique_ptr<Workspace> m_workspace;
  std::unique_ptr<KeyGrabber> m_keyGrabber;
};

}  // namespace penwhisk
