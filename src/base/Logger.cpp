#include "base/Logger.h"

#include <unistd.h>

#include <array>
#include <ctime>

namespace penwhisk {

namespace {

std::string localTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
    return "<unknown>";
  }
  std::array<char, 64> buffer{};
  const std::size_t length =
      std::strftime(buffer.data(), buffer.size(), "%Y-%m-%dT%H:%M:%S%z", &local);
  if (length == 0) {
    return "<unknown>";
  }
  return std::string(buffer.data(), length);
}

// One write(2) per line so that lines of concurrent processes sharing the stream stay whole too.
void writeToStandardError(std::string_view line) {
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written <= 0) {
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
      return "trace";
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::notice:
      return "notice";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
    case LogLevel::critical:
      return "critical";
  }
  return "info";
}

Logger::Logger(std::string label) : Logger(std::move(label), writeToStandardError) {}

Logger::Logger(std::string label, Sink sink) : m_label(std::move(label)), m_sink(std::move(sink)) {}

std::string Logger::formatLine(LogLevel level, std::string_view message,
                               std::string_view source) const {
  std::string line = localTimestamp();
  line += ' ';
  line += logLevelName(level);
  line += ' ';
  line += m_label;
  line += " : [";
  line += source;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void Logger::log(LogLevel level, std::string_view message, std::string_view source) {
  if (level < LogLevel::info) {
    return;
  }
  const std::string line = formatLine(level, message, source);
  const std::lock_guard lock(m_mutex);
  m_sink(line);
}

Logger& logger() {
  static Logger instance("penwhisk.main");
  return instance;
}

}  // namespace penwhisk
