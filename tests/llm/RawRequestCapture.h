#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "LoopbackListener.h"

namespace penwhisk::test {

/// Accepts one connection on 127.0.0.1, keeps the request's bytes exactly as they arrived and
/// answers with a fixed body. For checks that a parsing server would hide (empty header values,
/// trailing blanks).
class RawRequestCapture final {
 public:
  explicit RawRequestCapture(std::string responseBody) : m_body(std::move(responseBody)) {
    m_thread = std::thread([this] { serveOne(); });
  }
  ~RawRequestCapture() {
    m_listener.close();
    m_thread.join();
  }
  RawRequestCapture(const RawRequestCapture&) = delete;
  RawRequestCapture& operator=(const RawRequestCapture&) = delete;

  std::string origin() const { return m_listener.origin(); }
  /// The request head as sent, up to and including the blank line. Valid once the response
  /// has been read.
  const std::string& head() const { return m_head; }

 private:
  void serveOne() {
    const int client = m_listener.accept();
    if (client < 0) {
      return;
    }
    const auto received = LoopbackListener::readHead(client);
    if (!received) {
      ::close(client);
      return;
    }
    m_head = received->substr(0, received->find("\r\n\r\n") + 4);
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) +
        "\r\nConnection: close\r\n\r\n" + m_body;
    ::write(client, response.data(), response.size());
    ::shutdown(client, SHUT_WR);
    char buffer[4096];
    while (::read(client, buffer, sizeof buffer) > 0) {
    }
    ::close(client);
  }

  std::string m_body;
  LoopbackListener m_listener;
  std::thread m_thread;
  std::string m_head;
};

}  // namespace penwhisk::test
