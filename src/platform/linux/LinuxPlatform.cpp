#include "platform/linux/LinuxPlatform.h"

#include "platform/PlatformServices.h"
#include "platform/linux/DesktopEntryWorkspace.h"
#include "platform/linux/FallbackSecretStore.h"
#include "platform/linux/JsonFileUserDefaults.h"
#include "platform/linux/X11KeyGrabber.h"

namespace penwhisk {

LinuxPlatform::LinuxPlatform()
    : m_userDefaults(std::make_unique<JsonFileUserDefaults>(JsonFileUserDefaults::defaultPath())),
      m_secretStore(makeSecretStore()),
      m_workspace(std::make_unique<DesktopEntryWorkspace>()),
      m_keyGrabber(std::make_unique<X11KeyGrabber>()) {
  PlatformServices& services = platformServices();
  services.userDefaults = m_userDefaults.get();
  services.secretStore = m_secretStore.get();
  services.workspace = m_workspace.get();
  services.keyGrabber = m_keyGrabber.get();
}

LinuxPlatform::~LinuxPlatform() {
  platformServices() = PlatformServices{};
}

}  // namespace penwhisk
