/*
 * Checks a JSON update feed for a version number and never downloads anything else. The
 * constructor decides once whether the feed address is allowed. `start` (quiet) and
 * `checkForUpdates` (interactive) both go through `runCheck`, which fetches the body on a detached
 * worker thread with a size cap and a timeout, then parses and validates the version there. The
 * result is queued back to the application object's thread, where `finishCheck` clears the busy
 * flag, publishes the new state and, for an interactive check, tells the outcome handler. The
 * worker holds `m_self` only weakly, so a result that arrives after the updater is destroyed is
 * dropped.
 */
#include "settings/state/FeedUpdater.h"

#include <curl/curl.h>

#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "base/BoundedJson.h"
#include "base/Logger.h"

namespace penwhisk {
namespace {

struct Body {
  std::string bytes;
  bool tooLarge = false;
};

// libcurl write callback. It appends each chunk unless the total would pass `kMaxFeedBytes`.
// Returning a count other than `n` makes `curl_easy_perform` fail: with 60 KiB already read, a 5
// KiB chunk would make 65 KiB, so the transfer stops there.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (body->bytes.size() + n > FeedUpdater::kMaxFeedBytes) {
    body->tooLarge = true;
    return 0;  // aborts the transfer
  }
  body->bytes.append(data, n);
  return n;
}

// Lets the `unique_ptr` call `curl_easy_cleanup` on every return path of `fetchFeed`.
struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Reads the feed; runs on a worker thread.
FeedUpdater::Parsed fetchFeed(const std::string& url) {
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) {
    return {std::nullopt, "could not start the request"};
  }
  Body body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Only http and https are accepted, and redirects are not followed, so the body comes only from
  // the address that `isAllowedFeedUrl` approved.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, FeedUpdater::kTimeoutSeconds);
  // Keeps libcurl from using signals for its timeout, which matters when it runs on a worker
  // thread.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl.get());
  // This is checked before `result` because the callback's abort also yields a non-OK code, whose
  // message would hide the real reason.
  if (body.tooLarge) {
    return {std::nullopt, "the update feed is too large"};
  }
  if (result != CURLE_OK) {
    return {std::nullopt, curl_easy_strerror(result)};
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Any status but 200 fails, including a redirect left unfollowed.
  if (status != 200) {
    return {std::nullopt, "HTTP Error: " + std::to_string(status)};
  }
  return FeedUpdater::parseFeed(body.bytes);
}

}  // namespace

std::string FeedUpdater::configuredFeedUrl() {
  return PENWHISK_UPDATE_FEED_URL;
}

bool FeedUpdater::isAllowedFeedUrl(const std::string& url) {
  static const std::regex https(R"(^https://[^\s/?#]+(/\S*)?$)", std::regex::icase);
  static const std::regex loopback(R"(^http://(127\.0\.0\.1|localhost|\[::1\])(:\d+)?(/\S*)?$)",
                                   std::regex::icase);
  return std::regex_match(url, https) || std::regex_match(url, loopback);
}

FeedUpdater::Parsed FeedUpdater::parseFeed(const std::string& body) {
  const nlohmann::json feed = boundedJson::read(body).value;
  // Anything that is not a JSON object, such as an array or a bare string, is rejected.
  if (!feed.is_object()) {
    return {std::nullopt, "the update feed is not a JSON object"};
  }
  const auto it = feed.find("version");
  if (it == feed.end() || !it->is_string()) {
    return {std::nullopt, "the update feed names no version"};
  }
  // The version ends up in the menu: take only a plain version number from outside input.
  static const std::regex plain(R"(^v?\d{1,9}(\.\d{1,9}){0,3}([-+][0-9A-Za-z.]{1,32})?$)");
  const std::string version = it->get<std::string>();
  // The pattern takes an optional `v`, one to four dot-separated parts of up to 9 digits each, and
  // an optional `-` or `+` suffix of up to 32 characters. So `v1.4.0-beta.2` passes, while `1..4`
  // and `1.4 ` fail.
  if (!std::regex_match(version, plain)) {
    return {std::nullopt, "the update feed's version is not a version number"};
  }
  return {version, {}};
}

// `m_enabled` can read `m_feedUrl` here because `m_feedUrl` is declared, and so initialized,
// first. Destroying the object destroys `m_self`, which expires the workers' weak pointers.
FeedUpdater::FeedUpdater(std::string feedUrl, std::string currentVersion, QObject* parent)
    : QObject(parent),
      m_feedUrl(std::move(feedUrl)),
      m_currentVersion(std::move(currentVersion)),
      m_enabled(isAllowedFeedUrl(m_feedUrl)),
      m_self(std::make_shared<FeedUpdater*>(this)) {
  m_state.canCheckForUpdates = m_enabled;
}

FeedUpdater::~FeedUpdater() = default;

void FeedUpdater::start() {
  if (m_enabled) {
    runCheck(false);
  }
}

// When checks are off, only the outcome handler hears of it; the state is left unchanged.
void FeedUpdater::checkForUpdates() {
  if (!m_enabled) {
    if (m_outcomeHandler) {
      m_outcomeHandler({Outcome::Kind::failed, {}, "Update checks are off in this build."});
    }
    return;
  }
  runCheck(true);
}

void FeedUpdater::runCheck(bool interactive) {
  // A call while a check is running is ignored, even an interactive one, which then gets no
  // outcome.
  if (m_checking) {
    return;
  }
  m_checking = true;
  // While the check runs, the state shows no checking allowed but keeps the last known feed
  // version.
  publish({false, m_state.feedVersion});
  // The URL is copied into the thread so the worker never touches the updater itself.
  std::thread([weak = std::weak_ptr(m_self), interactive, url = m_feedUrl] {
    const Parsed parsed = fetchFeed(url);
    // Delivered on the main thread; dropped when the updater is gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, interactive, parsed] {
          if (const auto self = weak.lock()) {
            (*self)->finishCheck(interactive, parsed);
          }
        },
        Qt::QueuedConnection);
  }).detach();
}

void FeedUpdater::finishCheck(bool interactive, const Parsed& parsed) {
  m_checking = false;
  if (!parsed.version) {
    logger().info("Update check failed: " + parsed.error);
  }
  // A failed check keeps the feed version found by an earlier check.
  publish({true, parsed.version ? parsed.version : m_state.feedVersion});
  if (!interactive || !m_outcomeHandler) {
    return;
  }
  if (!parsed.version) {
    m_outcomeHandler({Outcome::Kind::failed, {}, parsed.error});
    return;
  }
  // When the versions cannot be compared, or are equal, the outcome is `upToDate`. Only a strictly
  // greater feed version counts as an update.
  const auto order = compareVersions(*parsed.version, m_currentVersion);
  const bool newer = order && *order == std::strong_ordering::greater;
  m_outcomeHandler(
      {newer ? Outcome::Kind::updateAvailable : Outcome::Kind::upToDate, *parsed.version, {}});
}

// Handlers hear only real changes, so two identical publishes produce one callback.
void FeedUpdater::publish(UpdaterState state) {
  if (state == m_state) {
    return;
  }
  m_state = std::move(state);
  if (m_stateHandler) {
    m_stateHandler(m_state);
  }
}

}  // namespace penwhisk
