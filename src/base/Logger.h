#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace penwhisk {

enum class LogLevel { trace, debug, info, notice, warning, error, critical };

std::string_view logLevelName(LogLevel level);

/// The application-wide logger: one line per message, from level info upward, each line
/// "<time> <level> <label> : [<source>] <message>". A message is written with its control
/// characters, bidirectional controls, line separators and bytes that are not UTF-8 escaped
/// ("\n", "\x1b", "\u202e"), so a text from outside can neither break the line nor forge
/// another. Safe to call from any thread.
class Logger final {
 public:
  using Sink = std::function<void(std::string_view line)>;

  /// A logger writing to standard error.
  explicit Logger(std::string label);
  /// A logger writing to `sink` (tests).
  Logger(std::string label, Sink sink);

  void log(LogLevel level, std::string_view message, std::string_view source = kSource);
  void trace(std::string_view message) { log(LogLevel::trace, message); }
  void debug(std::string_view message) { log(LogLevel::debug, message); }
  void info(std::string_view message) { log(LogLevel::info, message); }
  void notice(std::string_view message) { log(LogLevel::notice, message); }
  void warning(std::string_view message) { log(LogLevel::warning, message); }
  void error(std::string_view message) { log(LogLevel::error, message); }
  void critical(std::string_view message) { log(LogLevel::critical, message); }

  /// The line for one message, line feed included; the time is taken now.
  std::string formatLine(LogLevel level, std::string_view message, std::string_view source) const;

  static constexpr std::string_view kSource = "Penwhisk";

 private:
  std::string m_label;
  Sink m_sink;
  std::mutex m_mutex;
};

/// The one logger of the application, label "penwhisk.main".
Logger& logger();

}  // namespace penwhisk
