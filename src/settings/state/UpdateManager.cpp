#include "settings/state/UpdateManager.h"

#include "settings/state/FeedUpdater.h"

namespace penwhisk {
namespace {

Updater*& sharedUpdater() {
  static Updater* updater = nullptr;
  return updater;
}

}  // namespace

void UpdateManager::installSharedUpdater(Updater* updater) {
  sharedUpdater() = updater;
}

UpdateManager& UpdateManager::shared() {
  static UpdateManager* instance = [] {
    Updater* updater = sharedUpdater();
    if (updater == nullptr) {
      updater = new FeedUpdater(FeedUpdater::configuredFeedUrl(), PENWHISK_VERSION);
    }
    return new UpdateManager(*updater, PENWHISK_VERSION);
  }();
  return *instance;
}

UpdateManager::UpdateManager(Updater& updater, std::string currentVersion, QObject* parent)
    : QObject(parent), m_updater(updater), m_currentVersion(std::move(currentVersion)) {
  m_updater.start();
  m_updater.setStateHandler([this](const UpdaterState& state) { apply(state); });
  apply(m_updater.state());
}

UpdateManager::~UpdateManager() {
  m_updater.setStateHandler({});
}

void UpdateManager::checkForUpdates() {
  m_updater.checkForUpdates();
}

void UpdateManager::apply(const UpdaterState& state) {
  // Only a feed version strictly newer than ours is an update; an equal, older or unreadable
  // one means there is nothing to offer.
  std::string newer;
  if (state.feedVersion) {
    const auto order = compareVersions(*state.feedVersion, m_currentVersion);
    if (order && *order == std::strong_ordering::greater) {
      newer = *state.feedVersion;
    }
  }
  const bool available = !newer.empty();
  // The menu reads both values together: name the version before offering it, and withdraw the
  // offer before clearing the name, so "Update to " never shows without a version.
  const auto setVersion = [this, &newer] {
    if (newer != m_latestVersion) {
      m_latestVersion = newer;
      emit latestVersionChanged(m_latestVersion);
    }
  };
  const auto setAvailable = [this, available] {
    if (available != m_isUpdateAvailable) {
      m_isUpdateAvailable = available;
      emit isUpdateAvailableChanged(available);
    }
  };
  if (available) {
    setVersion();
    setAvailable();
  } else {
    setAvailable();
    setVersion();
  }
}

}  // namespace penwhisk
