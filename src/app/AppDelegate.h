#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/UiEnvironment.h"

namespace penwhisk {

class GlobalShortcut;
class OnboardingManager;

/// The start-up work of the application (the cursor-menu shortcut, the first-run window, the
/// GPU line) and the first-run window's life: created on demand, kept while it exists, dropped
/// when its Finish closes it or the person closes it before.
class AppDelegate final : public QObject {
  Q_OBJECT

 public:
  using EnvironmentProvider = std::function<UiEnvironment()>;
  /// Reads the renderer's name and hands it to the callback, now or later on the main thread.
  using GpuProbe = std::function<void(std::function<void(std::optional<std::string>)>)>;

  AppDelegate(GlobalShortcut& shortcut, OnboardingManager& onboarding,
              EnvironmentProvider environment, QObject* parent = nullptr);
  ~AppDelegate() override;

  /// The coordinator's cursor-menu entry, called after each release of the shortcut.
  void setCursorMenuHandler(std::function<void()> handler) { m_cursorMenu = std::move(handler); }
  void setGpuProbe(GpuProbe probe) { m_gpuProbe = std::move(probe); }
  /// Called after the person closed the first-run window without finishing it (onboarding stays
  /// incomplete, so the next start shows it again).
  void setOnboardingClosedHandler(std::function<void()> handler) {
    m_onboardingClosed = std::move(handler);
  }

  void applicationDidFinishLaunching();
  void showOnboarding();
  QWidget* onboardingWindow() const { return m_onboardingWindow; }
  /// The close callback handed to the first-run content; it holds the delegate weakly.
  std::function<void()> onboardingCloseCallback();

 private:
  GlobalShortcut& m_shortcut;
  OnboardingManager& m_onboarding;
  EnvironmentProvider m_environment;
  std::function<void()> m_cursorMenu;
  GpuProbe m_gpuProbe;
  std::function<void()> m_onboardingClosed;
  QPointer<QWidget> m_onboardingWindow;
};

}  // namespace penwhisk
