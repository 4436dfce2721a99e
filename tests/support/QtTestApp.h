#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>

namespace penwhisk {

/// One QCoreApplication for a test binary, and bounded ways to run its event loop.
struct QtTestApp {
  static void ensure() {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "penwhisk_llm_tests";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
    }
  }

  /// Runs the event loop until `done` holds or `limit` passes; returns whether `done` held.
  static bool processUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > limit.count()) {
        return false;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

  static void processFor(std::chrono::milliseconds span) {
    processUntil([] { return false; }, span);
  }
};

}  // namespace penwhisk
