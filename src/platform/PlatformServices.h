#pragma once

namespace penwhisk {

class UserDefaults;
class SecretStore;
class Workspace;
class KeyGrabber;
class Accessibility;
class Screens;
class Pasteboard;
class KeySynthesizer;
class SystemLog;
class FileSystem;
class Scheduler;
class EventMonitor;
class WindowHints;

/// The platform implementations the process runs on. The entry point fills it once with the
/// Linux adapters before any shared instance is created; tests fill it with fakes. Shared
/// instances take their ports from here when they are first used.
struct PlatformServices {
  UserDefaults* userDefaults = nullptr;
  SecretStore* secretStore = nullptr;
  Workspace* workspace = nullptr;
  KeyGrabber* keyGrabber = nullptr;
  Accessibility* accessibility = nullptr;
  Screens* screens = nullptr;
  Pasteboard* pasteboard = nullptr;
  KeySynthesizer* keySynthesizer = nullptr;
  SystemLog* systemLog = nullptr;
  FileSystem* fileSystem = nullptr;
  Scheduler* scheduler = nullptr;
  EventMonitor* eventMonitor = nullptr;
  WindowHints* windowHints = nullptr;
};

PlatformServices& platformServices();

}  // namespace penwhisk
