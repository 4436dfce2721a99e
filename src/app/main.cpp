#include <QApplication>

#include "platform/linux/LinuxPlatform.h"
#include "settings/SettingsManager.h"

int main(int argc, char* argv[]) {
  // Accessibility calls run on a worker thread that owns glib's default main context; Qt's
  // event dispatcher must not share it.
  qputenv("QT_NO_GLIB", "1");
  QApplication application(argc, argv);
  QApplication::setApplicationName("Penwhisk");
  QApplication::setQuitOnLastWindowClosed(false);

  penwhisk::LinuxPlatform platform;
  penwhisk::SettingsManager::shared();
  return QApplication::exec();
}
