#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "LoopbackListener.h"

namespace penwhisk::test {

/// A server on 127.0.0.1 that answers one request with `head` (a 200 event stream without a
/// length unless given) and `opening`, then either goes silent or writes `repeated` without end,
/// as fast as the socket takes it or once every `pace`; it records when its peer closes the
/// connection. For the checks that a parsing server library would hide: a client that stops
/// reading must still close its connection, a head says what it likes.
class MisbehavingServer final {
 public:
  using Clock = std::chrono::steady_clock;

  /// No length, no chunking: the body runs until the connection closes.
  static constexpr const char* kEventStreamHead =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
  /// The same for a streamed JSON array, as Gemini sends.
  static constexpr const char* kJsonStreamHead =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
      "Connection: close\r\n\r\n";

  /// `repeated` empty: silent after the opening.
  MisbehavingServer(std::string opening, std::string repeated, std::string head = kEventStreamHead,
                    std::chrono::milliseconds pace = std::chrono::milliseconds(0))
      : m_head(std::move(head)),
        m_opening(std::move(opening)),
        m_repeated(std::move(repeated)),
        m_pace(pace) {
    m_thread = std::thread([this] { serveOne(); });
  }
  ~MisbehavingServer() {
    m_stopping = true;
    m_listener.close();
    m_thread.join();
  }
  MisbehavingServer(const MisbehavingServer&) = delete;
  MisbehavingServer& operator=(const MisbehavingServer&) = delete;

  std::string origin() const { return m_listener.origin(); }

  /// When the peer closed the connection, waiting up to `timeout` for it.
  std::optional<Clock::time_point> disconnectedAt(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [this] { return m_disconnected.has_value(); });
    return m_disconnected;
  }
  /// How many body bytes were written after the opening.
  std::size_t bytesWritten() const { return m_written; }

 private:
  void serveOne() {
    const int client = m_listener.accept();
    if (client < 0) {
      return;
    }
    if (!LoopbackListener::readHead(client)) {
      ::close(client);
      return;
    }
    char buffer[4096];
    const std::string head = m_head + m_opening;
    ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
    // Unpaced, many copies go out per call, so that short events stream as fast as long ones;
    // `sent` keeps a write that the socket took in part from splitting an event.
    std::string batch = m_repeated;
    while (m_pace.count() == 0 && !batch.empty() && batch.size() < 16384) {
      batch += m_repeated;
    }
    std::size_t sent = 0;
    while (!m_stopping) {
      if (!batch.empty()) {
        const ssize_t n =
            ::send(client, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          m_written += static_cast<std::size_t>(n);
          sent = (sent + static_cast<std::size_t>(n)) % batch.size();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          break;
        }
      }
      // The request body and anything else the client sends are read and dropped; a read of
      // nothing is the close.
      pollfd watch{client, POLLIN | POLLRDHUP, 0};
      const int wait = m_repeated.empty() ? 5 : static_cast<int>(m_pace.count());
      if (::poll(&watch, 1, wait) > 0) {
        if ((watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
          break;
        }
        if (::recv(client, buffer, sizeof buffer, MSG_DONTWAIT) == 0) {
          break;
        }
      }
      if (!m_repeated.empty()) {
        pollfd writable{client, POLLOUT, 0};
        ::poll(&writable, 1, 5);
      }
    }
    if (!m_stopping) {
      const std::lock_guard lock(m_mutex);
      m_disconnected = Clock::now();
      m_changed.notify_all();
    }
    ::close(client);
  }

  std::string m_head;
  std::string m_opening;
  std::string m_repeated;
  std::chrono::milliseconds m_pace;
  LoopbackListener m_listener;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<std::size_t> m_written{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<Clock::time_point> m_disconnected;
};

}  // namespace penwhisk::test
