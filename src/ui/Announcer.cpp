/*
 * Speaks messages to screen readers through one hidden child widget per top-level window, found
 * again by its object name. A custom accessibility factory, installed with the first announcement,
 * gives that widget a notification interface whose name is the stored message. announce stores the
 * text, shows the widget anew and sends a name change; lastAnnouncement reads the stored text
 * back.
 */
#include "ui/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace penwhisk {

namespace {

constexpr const char* kObjectName = "screenReaderAnnouncer";

/// The object screen readers are told about: invisible to the eye, a notification named by its
/// message to AT-SPI.
class AnnouncerWidget final : public QWidget {
 public:
  explicit AnnouncerWidget(QWidget* window) : QWidget(window) {
    setObjectName(QLatin1String(kObjectName));
    // The one-pixel widget in the corner takes neither clicks nor focus from the window's other
    // widgets.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
  }
  QString message;
};

class AnnouncerAccessible final : public QAccessibleWidget {
 public:
  explicit AnnouncerAccessible(AnnouncerWidget* widget)
      : QAccessibleWidget(widget, QAccessible::Notification) {}
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      return static_cast<const AnnouncerWidget*>(widget())->message;
    }
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* announcerFactory(const QString&, QObject* object) {
  // Every other object gets null, which leaves it to Qt's own interfaces; the name check spares
  // most objects the cast.
  if (object != nullptr && object->objectName() == QLatin1String(kObjectName)) {
    if (auto* announcer = dynamic_cast<AnnouncerWidget*>(object)) {
      return new AnnouncerAccessible(announcer);
    }
  }
  return nullptr;
}

AnnouncerWidget* announcerOf(const QWidget* anywhere) {
  if (anywhere == nullptr) {
    return nullptr;
  }
  // Only direct children of the top-level window are searched, which is where announce creates the
  // widget.
  return dynamic_cast<AnnouncerWidget*>(anywhere->window()->findChild<QWidget*>(
      QLatin1String(kObjectName), Qt::FindDirectChildrenOnly));
}

}  // namespace

void announce(QWidget* anywhere, const QString& message) {
  if (anywhere == nullptr || message.isEmpty()) {
    return;
  }
  // The static's initializer runs once, so the factory is installed a single time however many
  // messages follow.
  static const bool installed = [] {
    QAccessible::installFactory(announcerFactory);
    return true;
  }();
  (void)installed;
  AnnouncerWidget* announcer = announcerOf(anywhere);
  if (announcer == nullptr) {
    announcer = new AnnouncerWidget(anywhere->window());
  }
  announcer->message = message;
  // Shown anew for each message: the "showing" change of a notification is what is spoken.
  announcer->hide();
  announcer->lower();
  announcer->show();
  QAccessibleEvent renamed(announcer, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&renamed);
}

QString lastAnnouncement(const QWidget* anywhere) {
  const AnnouncerWidget* announcer = announcerOf(anywhere);
  return announcer != nullptr ? announcer->message : QString();
}

}  // namespace penwhisk
