#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DesktopSupport.h"

namespace penwhisk::e2e {

/// Runs a program while serving this process's event loop (a program that reads our
/// clipboard needs us to answer); its standard output, or nothing when it failed.
inline std::optional<std::string> runServing(
    const QString& program, const QStringList& arguments,
    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QProcess process;
  process.start(program, arguments);
  const bool done = waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout);
  if (!done) {
    process.kill();
    process.waitForFinished(2000);
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  return process.readAllStandardOutput().toStdString();
}

/// The formats a user's clipboard holds in the clipboard tests: plain text, rich text and a
/// binary format of an application's own.
inline const std::vector<std::pair<std::string, std::string>>& userClipboardFormats() {
  static const std::vector<std::pair<std::string, std::string>> formats = {
      {"text/plain", "the user's text"},
      {"text/html", "<b>the user's</b> text"},
      {"application/x-penwhisk-test", std::string("\x00\x01\xff binary", 10)},
  };
  return formats;
}

#ifdef PENWHISK_E2E_CLIPBOARD_OWNER
/// A third program holding the clipboard with the given formats.
class ThirdPartyOwner final {
 public:
  explicit ThirdPartyOwner(const std::vector<std::pair<std::string, std::string>>& formats) {
    QStringList arguments;
    for (const auto& [type, bytes] : formats) {
      const QString path = m_dir.filePath(QString::number(arguments.size()));
      QFile file(path);
      file.open(QIODevice::WriteOnly);
      file.write(bytes.data(), static_cast<qint64>(bytes.size()));
      arguments << QString::fromStdString(type) + "=" + path;
    }
    m_process.start(PENWHISK_E2E_CLIPBOARD_OWNER, arguments);
  }
  ~ThirdPartyOwner() {
    m_process.kill();
    m_process.waitForFinished(2000);
  }
  ThirdPartyOwner(const ThirdPartyOwner&) = delete;
  ThirdPartyOwner& operator=(const ThirdPartyOwner&) = delete;

  bool waitReady() {
    return waitUntil([&] { return m_process.readAllStandardOutput().contains("ready"); });
  }
  bool running() const { return m_process.state() != QProcess::NotRunning; }
  /// Ends the program, as a user closing it after it lost the clipboard would.
  bool end() {
    m_process.terminate();
    return m_process.waitForFinished(5000);
  }

 private:
  QTemporaryDir m_dir;
  QProcess m_process;
};
#endif

/// The clipboard's data of one type, read by xclip (a third program).
inline std::optional<std::string> clipboardAsReadByXclip(const std::string& type) {
  return runServing("xclip", {"-o", "-selection", "clipboard", "-t", QString::fromStdString(type)});
}

/// The active window's geometry (root coordinates, top-left) by xdotool.
inline std::optional<QRect> activeWindowGeometry() {
  const std::optional<std::string> out =
      runProgram("xdotool", {"getactivewindow", "getwindowgeometry", "--shell"});
  if (!out) {
    return std::nullopt;
  }
  int x = -1;
  int y = -1;
  int w = -1;
  int h = -1;
  for (const QString& line : QString::fromStdString(*out).split('\n')) {
    const int value = line.section('=', 1).toInt();
    if (line.startsWith("X=")) {
      x = value;
    } else if (line.startsWith("Y=")) {
      y = value;
    } else if (line.startsWith("WIDTH=")) {
      w = value;
    } else if (line.startsWith("HEIGHT=")) {
      h = value;
    }
  }
  if (w <= 0 || h <= 0) {
    return std::nullopt;
  }
  return QRect(x, y, w, h);
}

}  // namespace penwhisk::e2e
