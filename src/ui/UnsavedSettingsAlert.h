#pragma once

#include <QObject>
#include <QWidget>

namespace penwhisk {

class SettingsManager;

/// Tells the person, once in a run, that changes to the settings are not kept on disk (the
/// settings file or its folder cannot be read or written): an alert over the window they are
/// using when the first such change is made, or over the next one they open. Screen readers
/// read an alert as it opens.
class UnsavedSettingsAlert final : public QObject {
  Q_OBJECT

 public:
  /// Watches for the store's notice while `window` (a Settings or first-run window, or the view
  /// that fills one) is shown.
  UnsavedSettingsAlert(SettingsManager& settings, QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void tellIfShown();

  SettingsManager& m_settings;
  QWidget* m_window;
};

}  // namespace penwhisk
