#include "app/SingleInstance.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QSysInfo>
#include <QTemporaryDir>
#include <future>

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
  int requests = 0;
  QObject::connect(&next, &SingleInstance::openSettingsRequested, [&] { ++requests; });
  SingleInstance later(base());
  ASSERT_FALSE(later.claim());
  EXPECT_TRUE(askFromElsewhere(later, 5s));
  EXPECT_TRUE(test::processUntil([&] { return requests == 1; }));
}

TEST_F(SingleInstanceTest, AskingWithoutARunningInstanceFailsWithinItsLimit) {
  SingleInstance later(base());
  EXPECT_FALSE(later.askToOpenSettings(200ms));
}

}  // namespace
}  // namespace penwhisk
