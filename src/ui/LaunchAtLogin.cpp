/*
 * Registers the program to start at login by writing or removing an XDG autostart desktop entry in
 * a given folder, and reads that entry back to report the state. setEnabled writes the text built
 * by entryText, and isEnabled parses the file through DesktopEntryFile. This means the stored
 * state is whatever the file says, including edits made by the desktop.
 */
#include "ui/LaunchAtLogin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "ui/DesktopEntries.h"

namespace penwhisk {

namespace {

const QString kEntryName = QStringLiteral("penwhisk.desktop");

// Exec quoting of the desktop-entry format: reserved characters need double quotes, and inside
// them ", `, $ and \ are escaped.
QString quoteExecArgument(const QString& argument) {
  QString escaped;
  // Every argument is wrapped in double quotes, even one without reserved characters. For /opt/a$b
  // the result is "/opt/a\$b".
  for (const QChar c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      escaped += '\\';
    }
    escaped += c;
  }
  return '"' + escaped + '"';
}

}  // namespace

QString LaunchAtLogin::defaultAutostartDir() {
  const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
  const QString base = configHome.startsWith('/') ? configHome : QDir::homePath() + "/.config";
  return base + "/autostart";
}

LaunchAtLogin::LaunchAtLogin(QString autostartDir, QString executable)
    : m_dir(std::move(autostartDir)), m_executable(std::move(executable)) {
  if (m_executable.isEmpty()) {
    m_executable = QCoreApplication::applicationFilePath();
  }
}

QString LaunchAtLogin::entryPath() const {
  return m_dir + '/' + kEntryName;
}

bool LaunchAtLogin::isEnabled() const {
  const auto entry = DesktopEntryFile::read(entryPath().toStdString());
  if (!entry) {
    return false;
  }
  // A missing X-GNOME-Autostart-enabled key counts as enabled. Only the exact value "false"
  // disables the entry, as does Hidden=true.
  return entry->value("Hidden") != "true" &&
         entry->value("X-GNOME-Autostart-enabled").value_or("true") != "false";
}

bool LaunchAtLogin::setEnabled(bool enabled) {
  if (!enabled) {
    // Disabling succeeds when there is no file; otherwise the result is that of removing it.
    return !QFile::exists(entryPath()) || QFile::remove(entryPath());
  }
  // mkpath also creates missing parent folders, and it succeeds when the folder already exists.
  if (!QDir().mkpath(m_dir)) {
    return false;
  }
  // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed write
  // leaves any earlier entry as it was.
  QSaveFile file(entryPath());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  file.write(entryText(m_executable).toUtf8());
  return file.commit();
}

QString LaunchAtLogin::entryText(const QString& executable) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Penwhisk\n"
             "Comment=Writing help in the text fields of every application\n"
             "Exec=%1\n"
             "Icon=penwhisk\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(quoteExecArgument(executable));
}

}  // namespace penwhisk
