#include "app/SingleInstance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <future>
#include <string_view>
#include <vector>

#include "../ui/UiTestSupport.h"

namespace penwhisk {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test, public test::WithQtApp {
 protected:
  QString base() const { return folder.path() + "/penwhisk-test"; }
  /// `ask` on a thread of its own, as a later start is a process of its own: the running
  /// instance answers from this thread's event loop meanwhile.
  bool askFromElsewhere(SingleInstance& later, std::chrono::milliseconds limit) {
    auto asked = std::async(std::launch::async, [&] { return later.askToOpenSettings(limit); });
    test::processUntil([&] { return asked.wait_for(0s) == std::future_status::ready; }, 10000);
    return asked.get();
  }

  /// A later start finds `running` holding the lock, asks it for Settings and is heard once.
  void expectALaterStartServedBy(SingleInstance& running) {
    int requests = 0;
    const auto counting =
        QObject::connect(&running, &SingleInstance::openSettingsRequested, [&] { ++requests; });
    SingleInstance later(base());
    ASSERT_FALSE(later.claim());
    EXPECT_TRUE(askFromElsewhere(later, 5s));
    EXPECT_TRUE(test::processUntil([&] { return requests == 1; }));
    QObject::disconnect(counting);
  }

  QTemporaryDir folder;
};

TEST_F(SingleInstanceTest, ALaterStartAsksTheRunningOneForSettingsAndEnds) {
  SingleInstance running(base());
  ASSERT_TRUE(running.claim());
  int requests = 0;
  QObject::connect(&running, &SingleInstance::openSettingsRequested, [&] { ++requests; });

  SingleInstance later(base());
  EXPECT_FALSE(later.claim()) << "the lock is held however long the instance runs";
  EXPECT_TRUE(askFromElsewhere(later, 5s));
  ASSERT_TRUE(test::processUntil([&] { return requests == 1; }));

  // Anything else on the socket is not a request.
  QLocalSocket stranger;
  stranger.connectToServer(base() + ".socket");
  ASSERT_TRUE(stranger.waitForConnected(5000));
  stranger.write("quit\n");
  stranger.write(QByteArray(200, 'x'));
  stranger.flush();
  test::processUntil([] { return false; }, 200);
  EXPECT_EQ(requests, 1);
}

TEST_F(SingleInstanceTest, WhatACrashedInstanceLeftDoesNotBlockTheNextStart) {
  // A lock naming a process that is gone, and its socket file.
  QFile lock(base() + ".lock");
  ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
  lock.write("2147483646\npenwhisk\n" + QSysInfo::machineHostName().toUtf8() + "\n");
  lock.close();
  QFile socket(base() + ".socket");
  ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
  socket.close();

  SingleInstance next(base());
  ASSERT_TRUE(next.claim());
  expectALaterStartServedBy(next);
}

TEST_F(SingleInstanceTest, AskingWithoutAnAnswerFailsWithinItsOneLimit) {
  // An instance that hangs: the kernel takes the connection and the request, nobody reads them.
  QLocalServer hung;
  ASSERT_TRUE(hung.listen(base() + "-hung.socket"));
  for (const QString& path : {base() + "-nobody", base() + "-hung"}) {
    SCOPED_TRACE(path.toStdString());
    SingleInstance later(path);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(later.askToOpenSettings(600ms));
    EXPECT_LT(elapsed.elapsed(), 900);
  }
}

TEST_F(SingleInstanceTest, ALockLeftEmptyIsTakenOverAtOnce) {
  // The program was ended between making the lock file and writing it.
  QFile lock(base() + ".lock");
  ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
  lock.close();

  QElapsedTimer elapsed;
  elapsed.start();
  SingleInstance next(base());
  EXPECT_TRUE(next.claim());
  EXPECT_LT(elapsed.elapsed(), 1000);
  SingleInstance later(base());
  EXPECT_FALSE(later.claim()) << "the new lock holds";
}

TEST_F(SingleInstanceTest, ALiveHolderThatDoesNotAnswerKeepsItsLock) {
  // This process holds the lock and answers nobody, as a Penwhisk that is busy or stopped.
  QLockFile held(base() + ".lock");
  ASSERT_TRUE(held.tryLock(0));

  SingleInstance later(base());
  ASSERT_FALSE(later.claim());
  EXPECT_FALSE(later.askToOpenSettings(300ms));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(later.takeOver());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Penwhisk is already running (process " + std::to_string(::getpid()) +
                     ") but did not answer"),
            std::string::npos)
      << log;
  qint64 holder = 0;
  ASSERT_TRUE(held.getLockInfo(&holder, nullptr, nullptr)) << "the lock file is still there";
  EXPECT_EQ(holder, QCoreApplication::applicationPid());
  QLocalSocket probe;
  probe.connectToServer(base() + ".socket");
  EXPECT_FALSE(probe.waitForConnected(0)) << "the later start does not listen";
}

/// A process made for one case, ended and reaped with the object.
class ChildProcess final {
 public:
  explicit ChildProcess(pid_t pid) : m_pid(pid) {}
  ~ChildProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid;
};

/// Forks a child that runs `body` (only calls safe after a fork) and waits until the child
/// closed its end of a pipe: on exec, on exit, or when `body` closes the descriptor it is given.
std::unique_ptr<ChildProcess> startChild(const std::function<void(int)>& body) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    return nullptr;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    body(ready[1]);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  return std::make_unique<ChildProcess>(pid);
}

TEST_F(SingleInstanceTest, AHolderShownGoneLosesItsLock) {
  struct Case {
    const char* holder;
    std::function<std::unique_ptr<ChildProcess>()> start;
  };
  const std::vector<Case> cases{
      {"a process that has ended and is not reaped yet",
       [] {
         auto child = startChild([](int) { ::_exit(0); });
         siginfo_t info{};
         // Waits for the end without reaping: the process id stays taken.
         ::waitid(P_PID, id_t(child->pid()), &info, WEXITED | WNOWAIT);
         return child;
       }},
      {"a process running another program",
       [] {
         return startChild(
             [](int) { ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr)); });
       }},
      {"a process of another user running the same program",
       [] {
         return startChild([](int ready) {
           if (::setuid(65534) == 0) {
             ::close(ready);
             ::pause();
           }
         });
       }},
  };
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    if (std::string_view(c.holder).find("another user") != std::string_view::npos &&
        ::geteuid() != 0) {
      continue;  // only root can make a process of another user
    }
    const auto holder = c.start();
    ASSERT_TRUE(holder);
    // The lock file as Qt writes it, naming that process; nothing holds it any more.
    QFile lock(base() + ".lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(holder->pid()) + "\n" + program.toUtf8() + "\n" +
               QSysInfo::machineHostName().toUtf8() + "\n" + QSysInfo::machineUniqueId() + "\n" +
               QSysInfo::bootUniqueId() + "\n");
    lock.close();

    SingleInstance next(base());
    const bool claimed = next.claim() || (!next.askToOpenSettings(300ms) && next.takeOver());
    ASSERT_TRUE(claimed);
    expectALaterStartServedBy(next);
  }
}

int openDescriptors() {
  return int(QDir(QStringLiteral("/proc/self/fd"))
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                 .size());
}

TEST_F(SingleInstanceTest, SilentConnectionsCostAFewDescriptorsAndALaterStartIsStillServed) {
  SingleInstance running(base());
  ASSERT_TRUE(running.claim());
  int requests = 0;
  QObject::connect(&running, &SingleInstance::openSettingsRequested, [&] { ++requests; });
  const int before = openDescriptors();

  // Programs that connect and never send; each keeps its end open.
  constexpr int kSilent = 300;
  ::testing::internal::CaptureStderr();
  std::vector<std::unique_ptr<QLocalSocket>> silent;
  for (int i = 0; i < kSilent; ++i) {
    auto& socket = silent.emplace_back(std::make_unique<QLocalSocket>());
    socket->connectToServer(base() + ".socket");
    ASSERT_TRUE(
        test::processUntil([&] { return socket->state() == QLocalSocket::ConnectedState; }, 5000))
        << "connection " << i;
  }
  test::settle();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("connections at once on " + base().toStdString() + ".socket"),
            std::string::npos)
      << log;
  // The clients' own ends, and a few on the instance's side.
  EXPECT_LE(openDescriptors() - before, kSilent + 2 * SingleInstance::kMaxConnections);

  SingleInstance later(base());
  ASSERT_FALSE(later.claim());
  EXPECT_TRUE(askFromElsewhere(later, 5s));
  EXPECT_TRUE(test::processUntil([&] { return requests == 1; }));

  // Every silent connection is closed after a short while.
  EXPECT_TRUE(test::processUntil(
      [&] {
        return std::ranges::all_of(silent, [](const auto& socket) {
          return socket->state() == QLocalSocket::UnconnectedState;
        });
      },
      int(SingleInstance::kIdleLimit.count()) + 3000));
}

/// Sets an environment variable for the life of the object.
class ScopedEnv final {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name)) {
    m_had = qEnvironmentVariableIsSet(name);
    value.isNull() ? qunsetenv(name) : qputenv(name, value);
  }
  ~ScopedEnv() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

 private:
  const char* m_name;
  QByteArray m_old;
  bool m_had = false;
};

TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheLockLivesInAPrivateFolder) {
  const ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
  const ScopedEnv temp("TMPDIR", QFile::encodeName(folder.path()));

  const QString basePath = SingleInstance::defaultBasePath();
  ASSERT_FALSE(basePath.isEmpty());
  const QString own = QFileInfo(basePath).path();
  EXPECT_NE(QDir(own), QDir(folder.path())) << "not straight in the shared temporary folder";
  struct stat info {};
  ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  SingleInstance first(basePath);
  EXPECT_TRUE(first.claim());
}

TEST_F(SingleInstanceTest, AnotherUserCannotStopTheStartThroughTheSharedTemporaryFolder) {
  const ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
  const ScopedEnv temp("TMPDIR", QFile::encodeName(folder.path()));
  // Someone else made, open to all, every folder of the shared temporary folder that a start
  // might use, and a lock that nobody can take wherever one might go.
  const bool root = ::geteuid() == 0;
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  QString display = qEnvironmentVariable("DISPLAY").remove(u':');
  display = display.isEmpty() ? QStringLiteral("default") : display;
  const QString uid = QString::number(::geteuid());
  for (const QString& name : {"penwhisk-" + uid, "runtime-" + QString(account->pw_name)}) {
    const QString planted = folder.path() + "/" + name;
    ASSERT_TRUE(QDir().mkpath(planted + "/penwhisk-" + display + ".lock"));
    ::chmod(QFile::encodeName(planted).constData(), 0777);
    if (root) {
      ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
    }
  }
  ASSERT_TRUE(QDir().mkpath(folder.path() + "/penwhisk-" + uid + "-" + display + ".lock"));

  ::testing::internal::CaptureStderr();
  const QString basePath = SingleInstance::defaultBasePath();
  SingleInstance first(basePath);
  EXPECT_TRUE(first.claim()) << basePath.toStdString();
  const std::string log = ::testing::internal::GetCapturedStderr();
  if (basePath.isEmpty()) {
    EXPECT_NE(log.find("runs without that guard"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace penwhisk
