#pragma once

namespace penwhisk {

class UserDefaults;
class SecretStore;
class Workspace;

/// The platform implementations the process runs on. The entry point fills it once with the
/// Linux adapters before any shared instance is created; tests fill it with fakes. Shared
/// instances take their ports from here when they are first used.
struct PlatformServices {
  UserDefaults* userDefaults = nullptr;
  SecretStore* secretStore = nullptr;
  Workspace* workspace = nullptr;
};

PlatformServices& platformServices();

}  // namespace penwhisk
