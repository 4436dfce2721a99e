#include "app/SingleInstance.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Logger.h"

namespace penwhisk {

namespace {

/// The one request a later start sends.
constexpr QByteArrayView kOpenSettings = "open-settings\n";
/// The longest request line read from a connection; anything longer is not ours.
constexpr qint64 kMaxRequest = 64;

QString displayName() {
  QString display = qEnvironmentVariable("DISPLAY");
  // ":0.0" and "localhost:10.0" become "0.0" and "localhost_10.0": a file name.
  for (QChar& c : display) {
    if (!c.isLetterOrNumber() && c != u'.') {
      c = u'_';
    }
  }
  display.remove(QRegularExpression(QStringLiteral("^_+")));
  return display.isEmpty() ? QStringLiteral("default") : display;
}

std::optional<unsigned long long> inodeOf(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
    return std::nullopt;
  }
  return static_cast<unsigned long long>(info.st_ino);
}

int remainingMs(const QDeadlineTimer& deadline) {
  return int(std::max<qint64>(0, deadline.remainingTime()));
}

}  // namespace

SingleInstance::SingleInstance(QString basePath, QObject* parent)
    : QObject(parent), m_basePath(std::move(basePath)) {
  if (!m_basePath.isEmpty()) {
    m_lock = std::make_unique<QLockFile>(lockPath());
    // A running instance holds the lock however old it is; only a dead holder's lock is stale.
    m_lock->setStaleLockTime(0);
  }
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultBasePath() {
  QString folder;
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    // Qt checks that the session's folder is the user's own with mode 0700.
    folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  }
  if (folder.isEmpty()) {
    folder = privateFolder(QDir::tempPath());
  }
  if (folder.isEmpty()) {
    return {};
  }
  return folder + QStringLiteral("/penwhisk-") + displayName();
}

QString SingleInstance::privateFolder(const QString& tempRoot) {
  const QString folder = tempRoot + QStringLiteral("/penwhisk-%1").arg(::geteuid());
  const QByteArray path = QFile::encodeName(folder);
  if (::mkdir(path.constData(), 0700) == 0) {
    ::chmod(path.constData(), 0700);  // whatever the umask took away
  }
  struct stat info {};
  const auto refuse = [&folder](const std::string& why) {
    logger().error("Not using " + folder.toStdString() + " for the lock against a second start: " +
                   why + "; Penwhisk runs without that guard");
    return QString();
  };
  if (::lstat(path.constData(), &info) != 0) {
    return refuse(std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return refuse("it is not a folder");
  }
  if (info.st_uid != ::geteuid()) {
    return refuse("it belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
    return refuse(std::string("its mode is ") + mode + ", not 0700");
  }
  return folder;
}

bool SingleInstance::claim() {
  if (!m_lock) {
    return true;  // no safe folder; said when it was refused
  }
  if (m_lock->tryLock(0)) {
    listen();
    return true;
  }
  if (m_lock->error() != QLockFile::LockFailedError) {
    logger().error("Could not make the lock file " + lockPath().toStdString() +
                   "; a second Penwhisk could start beside this one");
    return true;
  }
  qint64 pid = 0;
  QString host;
  QString application;
  if (!m_lock->getLockInfo(&pid, &host, &application)) {
    // No process id: the holder was ended between making the file and writing it. Qt removes
    // the file only when no live process holds its lock, so a start writing it now is safe.
    if (m_lock->removeStaleLockFile() && m_lock->tryLock(0)) {
      logger().warning("Took over the lock file " + lockPath().toStdString() +
                       ", which named no process");
      listen();
      return true;
    }
  }
  m_heldLockInode = inodeOf(lockPath());
  return false;
}

bool SingleInstance::takeOver() {
  if (!m_lock) {
    return true;
  }
  // Two later starts taking over at once: the second must not remove the first one's new lock.
  QLockFile guard(m_basePath + QStringLiteral(".takeover"));
  if (!guard.tryLock(int(kAnswerLimit.count()))) {
    return false;
  }
  if (m_heldLockInode && inodeOf(lockPath()) == m_heldLockInode) {
    QFile::remove(lockPath());
  }
  if (!m_lock->tryLock(0)) {
    return false;
  }
  logger().warning("The Penwhisk holding " + lockPath().toStdString() +
                   " did not answer; this one takes over");
  listen();
  return true;
}

void SingleInstance::listen() {
  const QString path = m_basePath + ".socket";
  // We hold the lock, so a socket left there belongs to an instance that ended without cleaning.
  QLocalServer::removeServer(path);
  m_server = std::make_unique<QLocalServer>();
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onConnection);
  if (!m_server->listen(path)) {
    logger().error("Could not listen on " + path.toStdString() + ": " +
                   m_server->errorString().toStdString() +
                   "; starting Penwhisk again will not open its Settings");
  }
}

void SingleInstance::onConnection() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest) {
          socket->abort();
        }
        return;
      }
      const QByteArray line = socket->readLine(kMaxRequest);
      if (line == kOpenSettings) {
        emit openSettingsRequested();
      }
      socket->disconnectFromServer();
    });
  }
}

bool SingleInstance::askToOpenSettings(std::chrono::milliseconds limit) {
  const QString path = m_basePath + QStringLiteral(".socket");
  const QDeadlineTimer deadline(limit);
  // The running instance may hold the lock but not listen yet (it is still starting).
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(remainingMs(deadline))) {
      socket.write(kOpenSettings.data(), kOpenSettings.size());
      while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remainingMs(deadline))) {
          return false;
        }
      }
      // The instance closes the connection once it has read the request; a connection the
      // kernel took for an instance that reads nothing is no answer.
      return socket.state() == QLocalSocket::UnconnectedState ||
             socket.waitForDisconnected(remainingMs(deadline));
    }
    if (deadline.hasExpired()) {
      return false;
    }
    QThread::msleep(std::min(50, remainingMs(deadline)));
  }
}

}  // namespace penwhisk
