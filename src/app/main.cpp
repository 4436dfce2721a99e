#include <QApplication>
#include <csignal>

#include "app/PenwhiskApp.h"
#include "app/SingleInstance.h"
#include "app/UpdateOutcome.h"
#include "base/Logger.h"
#include "llm/LLMManager.h"
#include "platform/linux/LinuxPlatform.h"
#include "settings/SettingsManager.h"
#include "settings/state/FeedUpdater.h"
#include "settings/state/OnboardingManager.h"
#include "settings/state/UpdateManager.h"
#include "ui/UiSymbols.h"

int main(int argc, char* argv[]) {
  // Accessibility calls run on a worker thread that owns glib's default main context; Qt's
  // event dispatcher must not share it.
  qputenv("QT_NO_GLIB", "1");
  // libcurl runs without its own signal handling; a peer closing a connection must not end us.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Penwhisk");
  QApplication::setApplicationVersion(PENWHISK_VERSION);
  QApplication::setDesktopFileName("penwhisk");
  QApplication::setWindowIcon(penwhisk::appIconImage());
  QApplication::setQuitOnLastWindowClosed(false);

  // A second start brings the running instance's window forward instead of a second overlay.
  penwhisk::SingleInstance instance;
  if (!instance.claim()) {
    if (instance.askToOpenSettings()) {
      penwhisk::logger().info("Penwhisk is already running; its window comes forward");
      return 0;
    }
    // Only a holder shown gone loses its lock: a slow or stopped one is still the one Penwhisk.
    if (!instance.takeOver()) {
      return 1;
    }
  }

  penwhisk::LinuxPlatform platform;
  penwhisk::SettingsManager::shared();
  penwhisk::FeedUpdater updater(penwhisk::FeedUpdater::configuredFeedUrl(), PENWHISK_VERSION);
  updater.setOutcomeHandler(&penwhisk::showUpdateOutcome);
  penwhisk::UpdateManager::installSharedUpdater(&updater);

  // The chosen back end is built and starts loading now, so a local model is read once and
  // early rather than when the first request comes. Who finished the first run asked for the
  // model's download there or in Settings: an unfinished one goes on. In the first run nothing
  // is downloaded before the person asks again.
  penwhisk::LLMManager::shared(penwhisk::OnboardingManager::shared().isOnboardingComplete()
                                   ? penwhisk::ModelDownload::allowed
                                   : penwhisk::ModelDownload::onDiskOnly);

  penwhisk::PenwhiskApp app;
  QObject::connect(&instance, &penwhisk::SingleInstance::openSettingsRequested, &application,
                   [&app] { app.answerSecondStart(); });
  app.delegate().applicationDidFinishLaunching();
  return QApplication::exec();
}
