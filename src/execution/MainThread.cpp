#include "execution/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#if defined(__SANITIZE_THREAD__)
#define PENWHISK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PENWHISK_TSAN 1
#endif
#endif
#ifdef PENWHISK_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace penwhisk {

namespace {

// Qt's queues hand work between threads under locks that ThreadSanitizer cannot see (Qt is not
// built with it). Each piece of work therefore carries its own hand-off: released by the thread
// that queued it once it is built, acquired by the thread that runs or destroys it.
void releaseHandoff([[maybe_unused]] void* work) {
#ifdef PENWHISK_TSAN
  __tsan_release(work);
#endif
}

void acquireHandoff([[maybe_unused]] void* work) {
#ifdef PENWHISK_TSAN
  __tsan_acquire(work);
#endif
}

class MainThreadWork final : public QEvent {
 public:
  static QEvent::Type type() {
    static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
  }
  explicit MainThreadWork(std::function<void()> work) : QEvent(type()), m_work(std::move(work)) {}
  ~MainThreadWork() override { acquireHandoff(this); }
  void run() {
    if (m_work) {
      m_work();
    }
  }

 private:
  std::function<void()> m_work;
};

class MainThreadReceiver final : public QObject {
 public:
  bool event(QEvent* event) override {
    acquireHandoff(event);  // before anything of the event is read
    if (event->type() != MainThreadWork::type()) {
      return QObject::event(event);
    }
    static_cast<MainThreadWork*>(event)->run();
    return true;
  }
};

// Lives on the application's thread whichever thread made it.
QObject* mainThreadReceiver() {
  static QObject* const receiver = [] {
    auto* made = new MainThreadReceiver;
    made->moveToThread(QCoreApplication::instance()->thread());
    return made;
  }();
  return receiver;
}

class BackgroundWork final : public QRunnable {
 public:
  explicit BackgroundWork(std::function<void()> work) : m_work(std::move(work)) {}
  ~BackgroundWork() override { acquireHandoff(this); }
  void run() override {
    acquireHandoff(this);
    if (m_work) {
      m_work();
    }
  }

 private:
  std::function<void()> m_work;
};

}  // namespace

void runOnMainThread(std::function<void()> work) {
  auto* event = new MainThreadWork(std::move(work));
  releaseHandoff(event);
  QCoreApplication::postEvent(mainThreadReceiver(), event);
}

void runInBackground(std::function<void()> work) {
  auto* task = new BackgroundWork(std::move(work));
  releaseHandoff(task);
  QThreadPool::globalInstance()->start(task);
}

}  // namespace penwhisk
