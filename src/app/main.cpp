#include <QApplication>
#include <csignal>

#include "platform/linux/LinuxPlatform.h"
#include "settings/SettingsManager.h"

int main(int argc, char* argv[]) {
  // Accessibility calls run on a worker thread that owns glib's default main context; Qt's
  // event dispatcher must not share it.
  qputenv("QT_NO_GLIB", "1");
  // libcurl runs without its own signal handling; a peer closing a connection must not end us.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Penwhisk");
  QApplication::setQuitOnLastWindowClosed(false);

  penwhisk::LinuxPlatform platform;
  penwhisk::SettingsManager::shared();
  return QApplication::exec();
}
