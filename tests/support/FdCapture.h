#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace penwhisk::test {

/// Collects what the process writes to one file descriptor (standard output or error) while
/// it lives.
class FdCapture final {
 public:
  explicit FdCapture(int fd) : m_fd(fd) {
    std::fflush(nullptr);
    m_file = std::tmpfile();
    m_saved = ::dup(fd);
    ::dup2(::fileno(m_file), fd);
  }
  ~FdCapture() {
    restore();
    std::fclose(m_file);
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  /// Everything written so far.
  std::string text() {
    std::fflush(nullptr);
    std::string all;
    std::rewind(m_file);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) {
      all.append(buffer, n);
    }
    std::fseek(m_file, 0, SEEK_END);
    return all;
  }

 private:
  void restore() {
    if (m_saved >= 0) {
      std::fflush(nullptr);
      ::dup2(m_saved, m_fd);
      ::close(m_saved);
      m_saved = -1;
    }
  }

  int m_fd;
  int m_saved = -1;
  std::FILE* m_file = nullptr;
};

}  // namespace penwhisk::test
