#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "ApiKeySettling.h"
#include "FakeProvider.h"
#include "QtAppSupport.h"
#include "llm/LLMManager.h"
#include "platform/GlobalShortcut.h"
#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeKeyGrabber.h"
#include "platform/fake/FakeScheduler.h"
#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeSystemLog.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"
#include "settings/SettingsManager.h"
#include "settings/state/OnboardingManager.h"
#include "settings/state/PermissionManager.h"
#include "ui/UiEnvironment.h"

namespace penwhisk::test {

/// Every object the windows work on, on in-memory ports.
struct UiFixture {
  UiFixture() {
    qtApp();
    accessibility.trusted = false;
    environment.settings = &settings;
    environment.permission = &permission;
    environment.onboarding = &onboarding;
    environment.llm = &llm;
    environment.shortcut = &shortcut;
    environment.workspace = &workspace;
    environment.autostartDir = autostart.path() + "/autostart";
    // The manager asked the fake once while it was built, when it still answered "trusted".
    scheduler.runPending();
    grantPermission(false);
  }

  /// Makes the fake permission answer `granted` and lets the manager see it.
  void grantPermission(bool granted) {
    accessibility.trusted = granted;
    permission.checkAccessibilityPermission();
    scheduler.runPending();
    settle();
  }

  /// Lets the key writer try every key it was given and hands its answers to the windows.
  void settleKeys() { settleApiKeys(settings); }

  /// The newest provider the manager built.
  FakeProvider& provider() { return *providers.back(); }

  FakeUserDefaults defaults;
  FakeSecretStore secrets;
  FakeWorkspace workspace;
  SettingsManager settings{defaults, secrets, workspace};
  FakeAccessibility accessibility;
  FakeSystemLog systemLog;
  FakeScheduler scheduler;
  PermissionManager permission{accessibility, systemLog, scheduler};
  OnboardingManager onboarding{defaults};
  std::vector<std::shared_ptr<FakeProvider>> providers;
  std::vector<LLMProviderPreference> builtFor;
  /// Whether each built provider may download (the local back end's model).
  std::vector<ModelDownload> downloadsFor;
  LLMManager llm{settings,
                 [this](LLMProviderPreference choice, SettingsManager&, ModelDownload download) {
                   builtFor.push_back(choice);
                   downloadsFor.push_back(download);
                   providers.push_back(std::make_shared<FakeProvider>(choice, ""));
                   return providers.back();
                 }};
  FakeKeyGrabber grabber;
  GlobalShortcut shortcut{"invokeCursorMenu", defaults, grabber};
  QTemporaryDir autostart;
  UiEnvironment environment;
};

/// Types `text` one key at a time into whatever holds the keyboard focus, the event loop running
/// between the keys as it does between a person's keystrokes (long enough for queued calls and
/// deferred deletes, not for timers). False when no widget had the focus for a key.
inline bool typeIntoFocus(const std::string& text) {
  for (const char c : text) {
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr) {
      return false;
    }
    QTest::keyClick(target, c);
    settle();
  }
  return true;
}

/// Shows `window` active and puts the keyboard focus into `field`, as a click into it does.
inline void focusField(QWidget* window, QWidget* field) {
  window->show();
  QApplication::setActiveWindow(window);
  field->setFocus(Qt::MouseFocusReason);
  settle();
}

/// The first descendant of `root` of type T whose text is `text` and that is not being deleted.
template <typename T>
T* findByText(const QWidget* root, const QString& text) {
  for (T* widget : root->findChildren<T*>()) {
    if (widget->text() == text && !widget->isHidden()) {
      return widget;
    }
  }
  return nullptr;
}

/// The first visible descendant of type T with this object name.
template <typename T>
T* findVisible(const QWidget* root, const QString& name) {
  for (T* widget : root->findChildren<T*>(name)) {
    if (!widget->isHidden()) {
      return widget;
    }
  }
  return nullptr;
}

}  // namespace penwhisk::test
