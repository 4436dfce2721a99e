#pragma once

#include <QObject>
#include <string>

#include "platform/Updater.h"

namespace penwhisk {

/// The update state the menu-bar menu shows: whether a version newer than the running one is
/// known, and which. Used on the main thread.
class UpdateManager final : public QObject {
  Q_OBJECT

 public:
  /// The instance of the process, created on first use; it starts the updater installed with
  /// `installSharedUpdater`, or else a `FeedUpdater` on the feed set at build time.
  static UpdateManager& shared();
  /// The checker the shared instance uses, set before the first `shared()`; kept for the life
  /// of the process.
  static void installSharedUpdater(Updater* updater);

  /// Starts `updater` and follows its state from now on; `currentVersion` is the running
  /// program's version.
  UpdateManager(Updater& updater, std::string currentVersion, QObject* parent = nullptr);
  ~UpdateManager() override;

  /// True only while the update feed names a version newer than the running one.
  bool isUpdateAvailable() const { return m_isUpdateAvailable; }
  /// That newer version; "" while none is known.
  const std::string& latestVersion() const { return m_latestVersion; }
  const std::string& currentVersion() const { return m_currentVersion; }

  /// The updater's interactive check (the menu's update item).
  void checkForUpdates();

 signals:
  void isUpdateAvailableChanged(bool value);
  void latestVersionChanged(const std::string& value);

 private:
  void apply(const UpdaterState& state);

  Updater& m_updater;
  std::string m_currentVersion;
  bool m_isUpdateAvailable = false;
  std::string m_latestVersion;
};

}  // namespace penwhisk
