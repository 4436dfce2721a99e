#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

namespace penwhisk {

/// One Penwhisk per user and X display: two overlays would both answer "//" and delete twice the
/// text. The first start holds a lock file and listens on a local socket, both in the user's
/// runtime folder (readable by the user alone); a later start (the desktop entry, `penwhisk` in
/// a terminal) finds the lock held, asks the running instance to open its Settings window and
/// ends. That is also how desktops without a tray reach Settings; while the first run is not
/// finished, the running instance brings its first-run window forward instead.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  /// How long a later start waits for the running instance to take its request.
  static constexpr std::chrono::milliseconds kAnswerLimit{5000};

  /// `basePath` names the lock ("<basePath>.lock") and the socket ("<basePath>.socket").
  explicit SingleInstance(QString basePath = defaultBasePath(), QObject* parent = nullptr);
  ~SingleInstance() override;

  /// The user's runtime folder and the display: "$XDG_RUNTIME_DIR/penwhisk-<display>".
  static QString defaultBasePath();

  /// True when this process is the one instance; it then listens for later starts. A lock that
  /// cannot be made at all (an unwritable folder) counts as true: better two instances than none.
  bool claim();
  /// For a later start: asks the running instance to open its Settings window. False when it did
  /// not take the request within `limit`.
  bool askToOpenSettings(std::chrono::milliseconds limit = kAnswerLimit);

 signals:
  /// A later start asked for the Settings window.
  void openSettingsRequested();

 private:
  void listen();
  void onConnection();

  QString m_basePath;
  QLockFile m_lock;
  std::unique_ptr<QLocalServer> m_server;
};

}  // namespace penwhisk
