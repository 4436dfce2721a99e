#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace penwhisk::test {

/// A listening socket on 127.0.0.1 at a free port, for the raw servers that must see bytes and
/// closes a parsing server library would hide. Closing it wakes a thread blocked in `accept`.
class LoopbackListener final {
 public:
  LoopbackListener() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_socket, 1);
    socklen_t length = sizeof address;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~LoopbackListener() { close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  /// The next connection, or -1 once closed.
  int accept() const { return ::accept(m_socket, nullptr, nullptr); }

  void close() {
    if (m_socket >= 0) {
      ::shutdown(m_socket, SHUT_RDWR);
      ::close(m_socket);
      m_socket = -1;
    }
  }

  /// Reads from `client` up to the blank line that ends a request head; returns all read so far
  /// (the head and whatever followed it), or nothing when the peer closed first.
  static std::optional<std::string> readHead(int client) {
    std::string received;
    char buffer[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) {
        return std::nullopt;
      }
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }

 private:
  int m_socket = -1;
  int m_port = 0;
};

}  // namespace penwhisk::test
