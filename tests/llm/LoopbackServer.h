#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace penwhisk::test {

/// One step of a scripted response body.
struct BodyStep {
  enum class Kind { bytes, pause, hold, breakConnection };
  Kind kind = Kind::bytes;
  std::string bytes;
  std::chrono::milliseconds pause{0};
  int times = 1;

  static BodyStep send(std::string bytes) { return {Kind::bytes, std::move(bytes), {}}; }
  /// `bytes` written `times` times in a row.
  static BodyStep sendRepeatedly(std::string bytes, int times) {
    return {Kind::bytes, std::move(bytes), {}, times};
  }
  static BodyStep wait(std::chrono::milliseconds span) { return {Kind::pause, {}, span}; }
  static BodyStep breakOff() { return {Kind::breakConnection, {}, {}}; }
  /// Waits until the test calls `LoopbackServer::release()`.
  static BodyStep hold() { return {Kind::hold, {}, {}}; }
};

/// What the server answers to the next requests: a status and a body streamed step by step
/// (chunked), each bytes step as its own chunk. Without a content type, the one the service
/// sends: "application/json; charset=UTF-8" for a Gemini stream, else "text/event-stream".
struct ScriptedResponse {
  int status = 200;
  std::vector<BodyStep> steps;
  std::string contentType{};
  std::vector<std::pair<std::string, std::string>> headers{};
};

/// The request the server saw last.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string query;
  std::multimap<std::string, std::string> headers;  // httplib folds names case-insensitively
  std::string body;

  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
  }
};

/// A real HTTP server on 127.0.0.1 and a free port, answering every POST with the script.
class LoopbackServer final {
 public:
  LoopbackServer() {
    m_server.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      ScriptedResponse script;
      {
        const std::lock_guard lock(m_mutex);
        m_seen.method = request.method;
        m_seen.path = request.path;
        m_seen.query.clear();
        for (const auto& [name, value] : request.params) {
          m_seen.query += name + "=" + value + ";";
        }
        m_seen.headers.clear();
        for (const auto& [name, value] : request.headers) {
          m_seen.headers.emplace(name, value);
        }
        m_seen.body = request.body;
        script = m_script;
        ++m_requests;
      }
      response.status = script.status;
      for (const auto& [name, value] : script.headers) {
        response.set_header(name, value);
      }
      std::string contentType = script.contentType;
      if (contentType.empty()) {
        contentType = request.path.ends_with(":streamGenerateContent")
                          ? "application/json; charset=UTF-8"
                          : "text/event-stream";
      }
      response.set_chunked_content_provider(
          contentType,
          [this, script, step = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            if (step >= script.steps.size()) {
              sink.done();
              return true;
            }
            const BodyStep& current = script.steps[step++];
            switch (current.kind) {
              case BodyStep::Kind::bytes:
                for (int i = 0; i < current.times; ++i) {
                  if (!sink.write(current.bytes.data(), current.bytes.size())) {
                    return false;
                  }
                }
                return true;
              case BodyStep::Kind::pause:
                pause(current.pause);
                return true;
              case BodyStep::Kind::hold:
                waitForRelease();
                return true;
              case BodyStep::Kind::breakConnection:
                return false;
            }
            return false;
          });
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ~LoopbackServer() {
    m_stopping = true;
    release();
    m_server.stop();
    m_thread.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  void respond(ScriptedResponse script) {
    const std::lock_guard lock(m_mutex);
    m_script = std::move(script);
  }
  /// A 200 (or `status`) response whose body is `body` in one piece.
  void respondWith(std::string body, int status = 200) {
    respond({status, {BodyStep::send(std::move(body))}});
  }

  SeenRequest seen() const {
    const std::lock_guard lock(m_mutex);
    return m_seen;
  }
  int requestCount() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
  }

  void release() {
    const std::lock_guard lock(m_mutex);
    m_released = true;
    m_releasedChanged.notify_all();
  }

 private:
  void waitForRelease() {
    std::unique_lock lock(m_mutex);
    m_releasedChanged.wait(lock, [this] { return m_released; });
  }

  // Sleeps in small steps so that stopping the server is never held up for long.
  void pause(std::chrono::milliseconds span) const {
    const auto until = std::chrono::steady_clock::now() + span;
    while (!m_stopping && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;
  ScriptedResponse m_script;
  SeenRequest m_seen;
  int m_requests = 0;
  bool m_released = false;
  std::condition_variable m_releasedChanged;
};

}  // namespace penwhisk::test
