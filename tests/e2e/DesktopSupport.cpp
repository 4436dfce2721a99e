#include "DesktopSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <fstream>
#include <nlohmann/json.hpp>

namespace penwhisk::e2e {

std::optional<std::string> runProgram(const QString& program, const QStringList& arguments,
                                      std::chrono::milliseconds timeout) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(static_cast<int>(timeout.count())) ||
      process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    process.kill();
    process.waitForFinished(1000);
    return std::nullopt;
  }
  return process.readAllStandardOutput().toStdString();
}

bool xdotool(const QStringList& arguments) {
  return runProgram("xdotool", arguments).has_value();
}

namespace {

// Process id of the window that xdotool's query names.
std::optional<std::int64_t> windowPid(const QString& query) {
  const std::optional<std::string> out = runProgram("xdotool", {query, "getwindowpid"});
  if (!out) {
    return std::nullopt;
  }
  try {
    return std::stoll(*out);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::int64_t> activeWindowPid() {
  return windowPid("getactivewindow");
}

std::optional<std::int64_t> focusWindowPid() {
  return windowPid("getwindowfocus");
}

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (true) {
    if (predicate()) {
      return true;
    }
    if (timer.elapsed() > timeout.count()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(10);
  }
}

TargetApp::TargetApp(Toolkit toolkit, Field focus, const std::string& text,
                     const std::string& title)
    : m_toolkit(toolkit), m_field(focus) {
  static int serial = 0;
  m_dump = QDir::temp().filePath(
      QString("penwhisk-e2e-%1-%2.json").arg(QCoreApplication::applicationPid()).arg(++serial));
  QFile::remove(m_dump);
  const QString field = focus == Field::single ? "single" : "multi";
  QStringList args{"--window-title", QString::fromStdString(title),
                   "--" + field,     QString::fromStdString(text),
                   "--focus",        field,
                   "--dump",         m_dump};
  if (toolkit == Toolkit::gtk) {
    args.prepend(PENWHISK_GTK_TEXT_APP);
    m_process.start("/usr/bin/python3", args);
  } else {
    m_process.start(PENWHISK_QT_TEXT_APP, args);
  }
  m_process.waitForStarted(10000);
}

TargetApp::~TargetApp() {
  if (m_process.state() != QProcess::NotRunning) {
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
      m_process.kill();
      m_process.waitForFinished(2000);
    }
  }
  QFile::remove(m_dump);
}

bool TargetApp::waitActive() {
  return waitUntil([&] { return activeWindowPid() == pid() && fieldText().has_value(); },
                   std::chrono::seconds(20));
}

std::optional<std::string> TargetApp::fieldText() const {
  return dumpValue(m_field == Field::single ? "single" : "multi");
}

std::optional<std::string> TargetApp::dumpValue(const std::string& key) const {
  std::ifstream in(m_dump.toStdString());
  if (!in) {
    return std::nullopt;
  }
  try {
    const nlohmann::json doc = nlohmann::json::parse(in);
    return doc.at(key).get<std::string>();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace penwhisk::e2e
