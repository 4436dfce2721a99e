#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <deque>
#include <memory>

namespace penwhisk {

/// One Penwhisk per user and X display: two overlays would both answer "//" and delete twice the
/// text. The first start holds a lock file and listens on a local socket, both in a folder
/// readable by the user alone; a later start (the desktop entry, `penwhisk` in a terminal) finds
/// the lock held, asks the running instance to open its Settings window and ends. That is also
/// how desktops without a tray reach Settings; while the first run is not finished, the
/// running instance brings its first-run window forward instead.
///
/// A lock whose holder is shown gone (no process id in it, no such process, or a process that is
/// not a Penwhisk of this user) is stale and taken over: a crash must never stop later starts.
/// A live holder keeps its lock however slow it is: a second overlay would act on every keystroke
/// the first one acts on.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  /// How long a later start waits, in all, for the running instance to take its request.
  static constexpr std::chrono::milliseconds kAnswerLimit{5000};
  /// Connections to the socket served at once; a later one closes the oldest.
  static constexpr int kMaxConnections = 8;
  /// How long a connection may stay open without a whole request.
  static constexpr std::chrono::milliseconds kIdleLimit{2000};

  /// `basePath` names the lock ("<basePath>.lock") and the socket ("<basePath>.socket"); an
  /// empty one (no safe folder for them) leaves the program without the guard.
  explicit SingleInstance(QString basePath = defaultBasePath(), QObject* parent = nullptr);
  ~SingleInstance() override;

  /// "<folder>/penwhisk-<display>", the folder being $XDG_RUNTIME_DIR or, without one,
  /// `privateFolder(<temporary folder>)`. Empty when neither can be used safely.
  static QString defaultBasePath();
  /// "<tempRoot>/penwhisk-<uid>", made with mode 0700 when missing. The temporary folder is
  /// shared by all users, so anything already there must be this user's own folder with mode
  /// 0700, not a link; otherwise it is refused (logged) and the result is empty.
  static QString privateFolder(const QString& tempRoot);

  /// True when this process is the one instance; it then listens for later starts. A lock that
  /// cannot be made at all (an unwritable folder) counts as true: better two instances than none.
  bool claim();
  /// For a later start: asks the running instance to open its Settings window. True once the
  /// instance took the request; false when it did not within `limit`, all waits together.
  bool askToOpenSettings(std::chrono::milliseconds limit = kAnswerLimit);
  /// For a later start whose request went unanswered: takes over the lock when its holder is
  /// shown gone and listens in its place. False, and said in the log, when the holder is alive
  /// (busy, still starting or stopped) or another start took the lock meanwhile.
  bool takeOver();

 signals:
  /// A later start asked for the Settings window.
  void openSettingsRequested();

 private:
  void listen();
  void onConnection();
  void serve(QLocalSocket* socket);
  QString lockPath() const { return m_basePath + QStringLiteral(".lock"); }

  QString m_basePath;
  std::unique_ptr<QLockFile> m_lock;
  std::unique_ptr<QLocalServer> m_server;
  /// The open connections, oldest first.
  std::deque<QPointer<QLocalSocket>> m_connections;
  bool m_saidBusy = false;
};

}  // namespace penwhisk
