#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "platform/Updater.h"

namespace penwhisk {

/// The update checker: reads a small JSON feed ({"version": "1.4.0"}) from an address fixed at
/// build time and compares its version with the running one. It only tells: it never downloads
/// or runs anything. Lives on the main thread; the network read runs on a worker thread.
class FeedUpdater final : public QObject, public Updater {
  Q_OBJECT

 public:
  /// What an interactive check found, for the window that tells the user.
  struct Outcome {
    enum class Kind { upToDate, updateAvailable, failed };
    Kind kind = Kind::failed;
    std::string version;  // the feed's version (updateAvailable, upToDate)
    std::string message;  // why it failed
  };
  using OutcomeHandler = std::function<void(const Outcome&)>;

  static constexpr std::size_t kMaxFeedBytes = 64 * 1024;
  static constexpr long kTimeoutSeconds = 30;

  /// The feed address set when the program was built ("" when update checks are off).
  static std::string configuredFeedUrl();

  /// `feedUrl` must be https (plain http only to the loopback host); any other address turns
  /// checks off.
  FeedUpdater(std::string feedUrl, std::string currentVersion, QObject* parent = nullptr);
  ~FeedUpdater() override;

  /// One quiet check in the background.
  void start() override;
  UpdaterState state() const override { return m_state; }
  void setStateHandler(StateHandler handler) override { m_stateHandler = std::move(handler); }
  /// A check whose outcome goes to the outcome handler (which shows it to the user).
  void checkForUpdates() override;
  void setOutcomeHandler(OutcomeHandler handler) { m_outcomeHandler = std::move(handler); }

  /// The feed's version from its body, or a reason why there is none.
  struct Parsed {
    std::optional<std::string> version;
    std::string error;
  };
  static Parsed parseFeed(const std::string& body);
  /// Whether the address may be read: https, or http to 127.0.0.1, ::1 or localhost.
  static bool isAllowedFeedUrl(const std::string& url);

 private:
  void runCheck(bool interactive);
  void finishCheck(bool interactive, const Parsed& parsed);
  void publish(UpdaterState state);

  const std::string m_feedUrl;
  const std::string m_currentVersion;
  const bool m_enabled;
  bool m_checking = false;
  UpdaterState m_state;
  StateHandler m_stateHandler;
  OutcomeHandler m_outcomeHandler;
  // Results of checks still running hold this weakly and are dropped once the updater is gone.
  std::shared_ptr<FeedUpdater*> m_self;
};

}  // namespace penwhisk
