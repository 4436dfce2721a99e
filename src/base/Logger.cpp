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

// The length of the UTF-8 sequence at `at` and its code point, or 0 when the bytes there are
// not one.
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1FU;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0FU;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07U;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0U) != 0x80U) {
      return 0;
    }
    codePoint = (codePoint << 6) | (next & 0x3FU);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  return codePoint < minimum || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

// Characters that would break a line or change how a terminal or viewer shows the rest: C1
// controls, the bidirectional controls, the line and paragraph separators.
bool isEscapedCharacter(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kDigits[(value >> shift) & 0xFU];
  }
}

// `message` with every control character, every character of `isEscapedCharacter` and every
// byte that is not UTF-8 written as an escape ("\n", "\x1b", "\u202e"), so that one message is
// one line and reads as what it holds.
std::string escapedMessage(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  std::size_t at = 0;
  while (at < message.size()) {
    const auto c = static_cast<unsigned char>(message[at]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        ++at;
        continue;
      case '\r':
        out += "\\r";
        ++at;
        continue;
      case '\t':
        out += "\\t";
        ++at;
        continue;
      default:
        break;
    }
    if (c < 0x80) {
      appendHex(out, "\\x", c, 2);
      ++at;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = decodeUtf8(message, at, codePoint);
    if (length == 0) {
      appendHex(out, "\\x", c, 2);
      ++at;
    } else if (isEscapedCharacter(codePoint)) {
      appendHex(out, "\\u", static_cast<unsigned>(codePoint), 4);
      at += length;
    } else {
      out.append(message.substr(at, length));
      at += length;
    }
  }
  return out;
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
  line += escapedMessage(message);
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
