/*
 * Shows the result of an update check in a message box: the outcome's kind picks the title, the
 * details and the icon, and the box is then shown without blocking and brought to the front.
 */
#include "app/UpdateOutcome.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "ui/AlertWidth.h"
#include "ui/UiSymbols.h"

namespace penwhisk {

void showUpdateOutcome(const FeedUpdater::Outcome& outcome) {
  const QString version = QString::fromStdString(outcome.version);
  QString title;
  QString details;
  QMessageBox::Icon icon = QMessageBox::Information;
  switch (outcome.kind) {
    case FeedUpdater::Outcome::Kind::upToDate:
      title = QObject::tr("Penwhisk is up to date");
      // Both this text and the next one name the running program's version; only the title of an
      // available update uses the outcome's version.
      details = QObject::tr("Version %1 is the newest version available.")
                    .arg(QCoreApplication::applicationVersion());
      break;
    case FeedUpdater::Outcome::Kind::updateAvailable:
      title = QObject::tr("Penwhisk %1 is available").arg(version);
      details = QObject::tr("You have version %1.").arg(QCoreApplication::applicationVersion());
      break;
    case FeedUpdater::Outcome::Kind::failed:
      icon = QMessageBox::Warning;
      title = QObject::tr("Could not check for updates");
      // An empty message leaves the box without details.
      details = QString::fromStdString(outcome.message);
      // A reason from a library may start in lower case; here it stands as a sentence.
      if (!details.isEmpty()) {
        details[0] = details[0].toUpper();
      }
      break;
  }
  auto* box = new QMessageBox(icon, QStringLiteral("Penwhisk"), title);
  box->setInformativeText(details);
  widenAlert(box);
  box->setWindowIcon(appIconImage());
  // The box has no parent and show() returns at once, so deleting it on close is what frees it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
  box->raise();
  box->activateWindow();
}

}  // namespace penwhisk
