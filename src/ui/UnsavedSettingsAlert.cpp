/*
 * Shows a warning box when the settings store reports changes it cannot save, but only while the
 * watched window is visible. Two paths lead to tellIfShown: the store's settingsNotSaved signal,
 * and the window's Show event deferred by one event-loop turn. The reason comes from
 * takeUnsavedNotice, and when it returns none nothing is shown.
 */
#include "ui/UnsavedSettingsAlert.h"

#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include "settings/SettingsManager.h"
#include "ui/AlertWidth.h"

namespace penwhisk {

UnsavedSettingsAlert::UnsavedSettingsAlert(SettingsManager& settings, QWidget* window)
    : QObject(window), m_settings(settings), m_window(window) {
  window->installEventFilter(this);
  connect(&m_settings, &SettingsManager::settingsNotSaved, this,
          &UnsavedSettingsAlert::tellIfShown);
}

bool UnsavedSettingsAlert::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_window && event->type() == QEvent::Show) {
    // Over the window once it is up, not before it.
    QTimer::singleShot(0, this, &UnsavedSettingsAlert::tellIfShown);
  }
  return QObject::eventFilter(watched, event);
}

void UnsavedSettingsAlert::tellIfShown() {
  // A hidden window leaves the notice untaken, so a later Show can still report it.
  if (!m_window->isVisible()) {
    return;
  }
  const auto reason = m_settings.takeUnsavedNotice();
  if (!reason) {
    return;
  }
  // The box's parent is the top-level window, since the watched widget may be a view inside one.
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Settings Not Saved"),
                              tr("Changes to your settings are not being saved."), QMessageBox::Ok,
                              m_window->window());
  box->setInformativeText(
      tr("Penwhisk cannot save them: %1.").arg(QString::fromStdString(*reason)));
  box->setObjectName(QStringLiteral("unsavedSettingsAlert"));
  widenAlert(box);
  // The box deletes itself once closed, and open() returns at once instead of blocking like
  // exec().
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace penwhisk
