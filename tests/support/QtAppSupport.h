#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <functional>

namespace penwhisk::test {

/// The one QApplication of a test program, made on first use.
inline QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "penwhisk-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* created = new QApplication(argc, argv);
    created->setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    return created;
  }();
  return *app;
}

/// A base that makes the application before any widget member of a fixture is built.
struct WithQtApp {
  WithQtApp() { qtApp(); }
};

/// Runs the event loop until `done` holds or `timeoutMs` passed; true when it held.
inline bool processUntil(const std::function<bool()>& done, int timeoutMs = 2000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

/// Lets posted events (layout requests, queued calls, deferred deletes) run.
inline void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

}  // namespace penwhisk::test
