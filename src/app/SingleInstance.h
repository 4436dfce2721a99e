#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace penwhisk {

/// One Penwhisk per user and X display: two overlays would both answer "//" and delete twice the
/// text. The first start holds a lock file and listens on a local socket, both in a folder
/// readable by the user alone; a later start (the desktop entry, `penwhisk` in a terminal) finds
/// the lock held, asks the running instance to open its Settings window and ends. That is also
/// how desktops without a tray reach Settings; while the first run is not finished, the
/// running instance brings its first-run window forward instead.
///
/// A lock whose holder cannot be shown to be alive (no process id in it, a process that is gone,
/// a socket nobody answers on) is stale and taken over: a crash must never stop later starts.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  /// How long a later start waits, in all, for the running instance to take its request.
  static constexpr std::chrono::milliseconds kAnswerLimit{5000};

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
  /// For a later start whose request went unanswered: takes over the lock of the instance that
  /// does not answer and listens in its place. False when another start took it meanwhile.
  bool takeOver();

 signals:
  /// A later start asked for the Settings window.
  void openSettingsRequested();

 private:
  void listen();
  void onConnection();
  QString lockPath() const { return m_basePath + QStringLiteral(".lock"); }

  QString m_basePath;
  std::unique_ptr<QLockFile> m_lock;
  /// The lock file found held by `claim()`, so `takeOver()` replaces that one and no newer.
  std::optional<unsigned long long> m_heldLockInode;
  std::unique_ptr<QLocalServer> m_server;
};

}  // namespace penwhisk
