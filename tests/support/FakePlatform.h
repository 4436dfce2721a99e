#pragma once

#include "platform/PlatformServices.h"
#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeFileSystem.h"
#include "platform/fake/FakeKeySynthesizer.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeScheduler.h"
#include "platform/fake/FakeScreens.h"
#include "platform/fake/FakeWorkspace.h"

namespace penwhisk::test {

/// Fakes for every port the capture service reads, installed in `platformServices()` while this
/// lives; the ports installed before come back when it goes. The first screen is 900 points high.
class FakePlatform {
 public:
  FakePlatform() : m_saved(platformServices()) {
    PlatformServices& p = platformServices();
    p.accessibility = &ax;
    p.workspace = &workspace;
    p.screens = &screens;
    p.pasteboard = &pasteboard;
    p.keySynthesizer = &keys;
    p.fileSystem = &files;
    p.scheduler = &scheduler;
  }
  ~FakePlatform() { platformServices() = m_saved; }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  FakeAccessibility ax;
  FakeWorkspace workspace;
  FakeScreens screens;
  FakePasteboard pasteboard;
  FakeKeySynthesizer keys;
  FakeFileSystem files;
  FakeScheduler scheduler;

 private:
  PlatformServices m_saved;
};

}  // namespace penwhisk::test
