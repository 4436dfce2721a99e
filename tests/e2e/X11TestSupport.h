#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <chrono>
#include <optional>
#include <string>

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
