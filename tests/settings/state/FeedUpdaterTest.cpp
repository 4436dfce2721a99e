#include "settings/state/FeedUpdater.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <thread>

#include "settings/state/UpdateManager.h"

namespace penwhisk {
namespace {

// A feed served on the loopback address by a real HTTP server.
class FeedServer {
 public:
  FeedServer() {
    m_server.Get("/feed", [this](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/json");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and leave the loop running forever.
    while (!m_server.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~FeedServer() {
    m_server.stop();
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/feed"; }

  std::string body;
  int status = 200;

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

bool waitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

class FeedUpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "feed_updater_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
      new QCoreApplication(argc, argv);
    }
  }
  FeedServer server;
};

TEST_F(FeedUpdaterTest, InteractiveCheckOutcomes) {
  using Kind = FeedUpdater::Outcome::Kind;
  struct Case {
    int status;
    std::string body;
    Kind kind;
    std::string version;
  };
  const std::vector<Case> cases = {
      {200, R"({"version": "1.3.0"})", Kind::updateAvailable, "1.3.0"},
      {200, R"({"version": "1.2.0", "extra": true})", Kind::upToDate, "1.2.0"},
      {200, R"({"version": "1.0"})", Kind::upToDate, "1.0"},
      {200, R"({"version": "<b>9</b>"})", Kind::failed, ""},
      {200, R"({"version": 2})", Kind::failed, ""},
      {200, R"(["1.3.0"])", Kind::failed, ""},
      {200, "not json", Kind::failed, ""},
      {200, std::string(100000, '[') + std::string(100000, ']'), Kind::failed, ""},
      {200, std::string(FeedUpdater::kMaxFeedBytes + 1, ' '), Kind::failed, ""},
      {404, R"({"version": "9.0"})", Kind::failed, ""},
  };
  for (const Case& c : cases) {
    server.status = c.status;
    server.body = c.body;
    FeedUpdater updater(server.url(), "1.2.0");
    std::optional<FeedUpdater::Outcome> outcome;
    updater.setOutcomeHandler([&](const FeedUpdater::Outcome& o) { outcome = o; });
    EXPECT_TRUE(updater.state().canCheckForUpdates);
    updater.checkForUpdates();
    EXPECT_FALSE(updater.state().canCheckForUpdates);  // one check at a time
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); })) << c.body.substr(0, 40);
    EXPECT_EQ(outcome->kind, c.kind) << c.body.substr(0, 40);
    EXPECT_EQ(outcome->version, c.version) << c.body.substr(0, 40);
    EXPECT_TRUE(updater.state().canCheckForUpdates);
  }
}

TEST_F(FeedUpdaterTest, BackgroundCheckFeedsTheUpdateManager) {
  server.body = R"({"version": "0.9.1"})";
  FeedUpdater updater(server.url(), "0.9.0");
  UpdateManager manager(updater, "0.9.0");  // starts the updater
  EXPECT_FALSE(manager.isUpdateAvailable());
  ASSERT_TRUE(waitUntil([&] { return manager.isUpdateAvailable(); }));
  EXPECT_EQ(manager.latestVersion(), "0.9.1");
}

TEST_F(FeedUpdaterTest, OnlyHttpsOrLoopbackFeedsAreRead) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://updates.example.org/penwhisk.json", true},
      {"http://127.0.0.1:8080/feed", true},
      {"http://localhost/feed", true},
      {"http://updates.example.org/penwhisk.json", false},
      {"http://127.0.0.1.evil.example/feed", false},
      {"file:///etc/passwd", false},
      {"ftp://example.org/feed", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FeedUpdater::isAllowedFeedUrl(c.url), c.allowed) << c.url;
  }
  FeedUpdater off("http://updates.example.org/feed", "1.0");
  std::optional<FeedUpdater::Outcome> outcome;
  off.setOutcomeHandler([&](const FeedUpdater::Outcome& o) { outcome = o; });
  EXPECT_FALSE(off.state().canCheckForUpdates);
  off.start();
  off.checkForUpdates();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, FeedUpdater::Outcome::Kind::failed);
}

}  // namespace
}  // namespace penwhisk
