#include "app/SingleInstance.h"

#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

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

}  // namespace

SingleInstance::SingleInstance(QString basePath, QObject* parent)
    : QObject(parent), m_basePath(std::move(basePath)), m_lock(m_basePath + ".lock") {
  // A running instance holds the lock however old it is; only a dead holder's lock is stale.
  m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultBasePath() {
  // XDG_RUNTIME_DIR, or a private folder Qt makes when the session has none.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) {
    // A folder all users share: the name says whose it is.
    return QDir::tempPath() + QStringLiteral("/penwhisk-%1-").arg(getuid()) + displayName();
  }
  return folder + QStringLiteral("/penwhisk-") + displayName();
}

bool SingleInstance::claim() {
  if (m_lock.tryLock(0)) {
    listen();
    return true;
  }
  if (m_lock.error() != QLockFile::LockFailedError) {
    logger().error("Could not make the lock file " + (m_basePath + ".lock").toStdString() +
                   "; a second Penwhisk could start beside this one");
    return true;
  }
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
  const QString path = m_basePath + ".socket";
  QElapsedTimer elapsed;
  elapsed.start();
  // The running instance may hold the lock but not listen yet (it is still starting).
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(int(limit.count()))) {
      socket.write(kOpenSettings.data(), kOpenSettings.size());
      if (!socket.waitForBytesWritten(int(limit.count()))) {
        return false;
      }
      // The instance closes the connection once it has read the request.
      socket.waitForDisconnected(int(limit.count()));
      return true;
    }
    if (elapsed.elapsed() >= limit.count()) {
      return false;
    }
    QThread::msleep(50);
  }
}

}  // namespace penwhisk
