#pragma once

#include <QString>

namespace penwhisk {

/// The login-item registration: an XDG autostart entry "penwhisk.desktop" that starts this
/// program when the user logs in. The application keeps no setting of its own for it.
class LaunchAtLogin final {
 public:
  /// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
  static QString defaultAutostartDir();

  /// `executable` is the program the entry starts (empty: this process's own file).
  explicit LaunchAtLogin(QString autostartDir, QString executable = {});

  QString entryPath() const;
  /// Registered: the entry exists and is not hidden or disabled by the desktop.
  bool isEnabled() const;
  /// Writes or removes the entry; false when the file could not be changed.
  bool setEnabled(bool enabled);

  /// The entry's text for `executable`.
  static QString entryText(const QString& executable);

 private:
  QString m_dir;
  QString m_executable;
};

}  // namespace penwhisk
