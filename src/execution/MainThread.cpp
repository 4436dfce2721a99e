#include "execution/MainThread.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace penwhisk {

void runOnMainThread(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void runInBackground(std::function<void()> work) {
  QThreadPool::globalInstance()->start(std::move(work));
}

}  // namespace penwhisk
