#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace penwhisk::e2e {

/// Runs a program to completion (bounded); its standard output, or nothing when it failed.
std::optional<std::string> runProgram(const QString& program, const QStringList& arguments,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
/// xdotool with these arguments; false when it failed.
bool xdotool(const QStringList& arguments);
/// Process id of the owner of the active window, by _NET_ACTIVE_WINDOW.
std::optional<std::int64_t> activeWindowPid();
/// Process id of the owner of the window that has the X input focus: unlike the active window,
/// this also catches a window that takes the focus without asking the window manager.
std::optional<std::int64_t> focusWindowPid();

/// Polls `predicate` every 10 ms, serving the Qt event loop meanwhile, until it holds or
/// `timeout` passes.
bool waitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// One of the two target applications, started with its text and focus and ended on
/// destruction.
class TargetApp final {
 public:
  enum class Toolkit { gtk, qt };
  enum class Field { single, multi };

  TargetApp(Toolkit toolkit, Field focus, const std::string& text, const std::string& title);
  ~TargetApp();
  TargetApp(const TargetApp&) = delete;
  TargetApp& operator=(const TargetApp&) = delete;

  /// Waits until its window is the active one; false on time-out.
  bool waitActive();
  std::int64_t pid() const { return m_process.processId(); }
  Toolkit toolkit() const { return m_toolkit; }
  /// The field's text as the application itself last wrote it (its dump file).
  std::optional<std::string> fieldText() const;
  /// Another entry of its dump ("multiHtml" for the Qt rich-text field).
  std::optional<std::string> dumpValue(const std::string& key) const;

 private:
  Toolkit m_toolkit;
  Field m_field;
  QString m_dump;
  QProcess m_process;
};

}  // namespace penwhisk::e2e
