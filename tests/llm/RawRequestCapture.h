#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace penwhisk::test {

/// Accepts one connection on 127.0.0.1, keeps the request's bytes exactly as they arrived and
/// answers with a fixed body. For checks that a parsing server would hide (empty header values,
/// trailing blanks).
class RawRequestCapture final {
 public:
  explicit RawRequestCapture(std::string responseBody) : m_body(std::move(responseBody)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serveOne(); });
  }
  ~RawRequestCapture() {
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
  }
  RawRequestCapture(const RawRequestCapture&) = delete;
  RawRequestCapture& operator=(const RawRequestCapture&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  /// The request head as sent, up to and including the blank line. Valid once the response
  /// has been read.
  const std::string& head() const { return m_head; }

 private:
  void serveOne() {
    const int client = ::accept(m_listener, nullptr, nullptr);
    if (client < 0) {
      return;
    }
    std::string received;
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(client);
        return;
      }
      received.append(buffer, static_cast<std::size_t>(n));
    }
    m_head = received.substr(0, headEnd + 4);
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) +
        "\r\nConnection: close\r\n\r\n" + m_body;
    ::write(client, response.data(), response.size());
    ::shutdown(client, SHUT_WR);
    while (::read(client, buffer, sizeof buffer) > 0) {
    }
    ::close(client);
  }

  std::string m_body;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
  std::string m_head;
};

}  // namespace penwhisk::test
