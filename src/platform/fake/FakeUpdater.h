#pragma once

#include "platform/Updater.h"

namespace penwhisk {

/// A scripted update checker: tests set the state with `publish` and count interactive checks.
class FakeUpdater final : public Updater {
 public:
  void start() override { ++startCount; }
  UpdaterState state() const override { return current; }
  void setStateHandler(StateHandler handler) override { m_handler = std::move(handler); }
  void checkForUpdates() override { ++checkCount; }

  /// Changes the state and tells the handler, as the real checker does on the main thread.
  void publish(UpdaterState state) {
    current = std::move(state);
    if (m_handler) {
      m_handler(current);
    }
  }
  bool hasHandler() const { return static_cast<bool>(m_handler); }

  UpdaterState current;
  int startCount = 0;
  int checkCount = 0;

 private:
  StateHandler m_handler;
};

}  // namespace penwhisk
