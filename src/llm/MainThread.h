#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <utility>

namespace penwhisk {

/// Lets work on another thread hand results back to a main-thread object that may be destroyed
/// meanwhile (a provider replaced at a switch). Create it on the main thread while the owner
/// lives; copies may travel to any thread. `post` queues `work` on the application's thread, and
/// `work` runs only if the owner still exists then; the owner is never touched off that thread.
class MainThreadGuard final {
 public:
  explicit MainThreadGuard(QObject* owner) : m_owner(owner) {}

  void post(std::function<void()> work) const {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [owner = m_owner, work = std::move(work)] {
          if (owner) {
            work();
          }
        },
        Qt::QueuedConnection);
  }

 private:
  QPointer<QObject> m_owner;
};

}  // namespace penwhisk
