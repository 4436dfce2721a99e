#pragma once

#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"
#include "settings/SettingsManager.h"

namespace penwhisk::test {

/// A settings store on in-memory ports.
struct TestSettings {
  FakeUserDefaults defaults;
  FakeSecretStore secrets;
  FakeWorkspace workspace;
  SettingsManager settings{defaults, secrets, workspace};
};

}  // namespace penwhisk::test
