#include "app/SingleInstance.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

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

/// The program a process runs, by the file name of its executable, or by its short name when
/// the executable cannot be read; empty when neither can.
QString programOf(const QString& proc) {
  QString program = QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget();
  if (!program.isEmpty()) {
    const QString deleted = QStringLiteral(" (deleted)");  // replaced on disk since it started
    if (program.endsWith(deleted)) {
      program.chop(deleted.size());
    }
    return QFileInfo(program).fileName();
  }
  QFile comm(proc + QStringLiteral("/comm"));
  if (!comm.open(QIODevice::ReadOnly)) {
    return {};
  }
  return QString::fromUtf8(comm.read(64)).trimmed();
}

/// Why the process `pid` named by a lock cannot be the Penwhisk of this user that wrote it (the
/// lock's folder is this user's alone), or nothing when it may be: then it holds the lock,
/// however slow or stopped it is.
std::optional<std::string> whyHolderIsGone(qint64 pid, const QString& appName) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
    return "names no process";
  }
  if (::kill(pid_t(pid), 0) != 0) {
    if (errno == ESRCH) {
      return "is gone";
    }
    if (errno == EPERM) {
      return "belongs to another user";
    }
  }
  const QString proc = QStringLiteral("/proc/%1").arg(pid);
  QFile status(proc + QStringLiteral("/status"));
  if (!status.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  for (const QByteArray& line : status.read(16384).split('\n')) {
    if (line.startsWith("State:")) {
      const QByteArray state = line.mid(6).trimmed();
      if (state.startsWith('Z') || state.startsWith('X')) {
        return "has ended";
      }
    } else if (line.startsWith("Uid:")) {
      // Real, effective, saved and file-system user ids.
      const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
      bool ok = false;
      const qulonglong effective = ids.size() > 1 ? ids[1].toULongLong(&ok) : 0;
      if (ok && effective != ::geteuid()) {
        return "belongs to another user";
      }
    }
  }
  const QString program = programOf(proc);
  // The short name is cut to 15 bytes.
  const QString expected = QFileInfo(appName).fileName();
  if (!program.isEmpty() && !expected.isEmpty() && program != expected &&
      program != expected.left(15)) {
    return "runs another program (" + program.toStdString() + ")";
  }
  return std::nullopt;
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
  return false;
}

bool SingleInstance::takeOver() {
  if (!m_lock) {
    return true;
  }
  // Qt's lock removes the lock of a holder that is gone by itself (its process id is free or
  // runs another program); the holder may also have ended since `claim()`.
  if (m_lock->tryLock(0)) {
    listen();
    return true;
  }
  qint64 pid = 0;
  QString host;
  QString application;
  if (!m_lock->getLockInfo(&pid, &host, &application)) {
    logger().error("The lock file " + lockPath().toStdString() +
                   " is held but cannot be read; this start of Penwhisk ends");
    return false;
  }
  if (const auto why = whyHolderIsGone(pid, application)) {
    // The same guard Qt takes before it removes a stale lock, so that two starts taking over at
    // once never remove each other's new lock. Qt also leaves a lock that a process still holds.
    QLockFile guard(lockPath() + QStringLiteral(".rmlock"));
    if (guard.tryLock(0) && m_lock->removeStaleLockFile() && m_lock->tryLock(0)) {
      logger().warning("Took over the lock file " + lockPath().toStdString() + ": process " +
                       std::to_string(pid) + ", which held it, " + *why);
      listen();
      return true;
    }
  }
  logger().error("Penwhisk is already running (process " + std::to_string(pid) +
                 ") but did not answer within " + std::to_string(kAnswerLimit.count() / 1000) +
                 " s; this start ends rather than run a second Penwhisk beside it");
  return false;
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

// Every open connection costs a descriptor, and Qt's server stops listening (its socket file
// removed) once it cannot accept for want of one: a few connections at once, each for a short
// while. A later start writes its request as soon as it is connected, so the oldest connection
// has had its turn when a new one comes.
void SingleInstance::onConnection() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    std::erase_if(m_connections, [](const QPointer<QLocalSocket>& open) {
      return open.isNull() || open->state() == QLocalSocket::UnconnectedState;
    });
    if (m_connections.empty()) {
      m_saidBusy = false;
    }
    if (m_connections.size() >= std::size_t(kMaxConnections)) {
      if (!m_saidBusy) {
        m_saidBusy = true;
        logger().warning("More than " + std::to_string(kMaxConnections) +
                         " connections at once on " + m_server->fullServerName().toStdString() +
                         "; the oldest are closed");
      }
      m_connections.front()->abort();
      m_connections.front()->deleteLater();
      m_connections.pop_front();
    }
    m_connections.emplace_back(socket);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
    QTimer::singleShot(kIdleLimit, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
  }
}

void SingleInstance::serve(QLocalSocket* socket) {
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
