#pragma once

#include <QPointer>
#include <memory>

#include "app/AppDelegate.h"
#include "app/AppMenu.h"
#include "app/OverlayHooks.h"

namespace penwhisk {

class SettingsWindow;

/// The application: the overlay first, then the tray item with its menu and the Settings
/// window it opens; `AppDelegate` does the start-up work.
class PenwhiskApp final {
 public:
  explicit PenwhiskApp(OverlayHooks overlay = overlayHooks());
  ~PenwhiskApp();

  AppDelegate& delegate() { return *m_delegate; }
  AppMenu& menu() { return *m_menu; }
  /// Opens the Settings window, or brings it forward, after activating the application.
  void openSettings();
  /// A later start of the program: the first-run window comes forward while onboarding is not
  /// complete (it may be hidden behind others or minimised), else the Settings window opens.
  void answerSecondStart();
  SettingsWindow* settingsWindow() const;

 private:
  OverlayHooks m_overlay;
  std::unique_ptr<AppDelegate> m_delegate;
  std::unique_ptr<AppMenu> m_menu;
  QPointer<QWidget> m_settingsWindow;
};

}  // namespace penwhisk
