#include "app/shell/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace nerovik::shell {
namespace {

// Another process of the application, started with "--quit".
int RunQuitInChild(const QString& home) {
  pid_t pid = ::fork();
  if (pid == 0) {
    QuitRequestWatcher watcher(home);
    RequestQuitOfRunningInstance(watcher);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WEXITSTATUS(status);
}

class InstanceLockTest : public ::testing::Test {
 protected:
  int argc_ = 0;
  QCoreApplication app_{argc_, nullptr};
  QTemporaryDir home_;
};

TEST_F(InstanceLockTest, QuitRequestReachesTheRunningInstance) {
  QuitRequestWatcher running(home_.path());
  ASSERT_TRUE(running.AcquireInstanceLock());
  bool quit = false;
  QThread::msleep(20);  // the request is written after the instance started
  running.Start([&] { quit = true; }, std::chrono::milliseconds(10));

  EXPECT_EQ(RunQuitInChild(home_.path()), 0);
  ASSERT_TRUE(QFile::exists(running.QuitRequestFile()));
  for (int i = 0; i < 100 && !quit; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  EXPECT_TRUE(quit);
  EXPECT_FALSE(QFile::exists(running.QuitRequestFile()));
}

TEST_F(InstanceLockTest, QuitWithNobodyRunningWritesNothing) {
  EXPECT_EQ(RunQuitInChild(home_.path()), 0);
  QuitRequestWatcher probe(home_.path());
  EXPECT_FALSE(QFile::exists(probe.QuitRequestFile()));
  EXPECT_TRUE(QFile::exists(probe.LockFilePath()));
  EXPECT_TRUE(probe.AcquireInstanceLock());  // the child's lock ended with it
}

TEST_F(InstanceLockTest, RequestOlderThanTheInstanceIsDroppedWithoutQuitting) {
  QuitRequestWatcher earlier(home_.path());
  earlier.WriteQuitRequest();
  QThread::msleep(20);
  QuitRequestWatcher running(home_.path());
  bool quit = false;
  running.Start([&] { quit = true; }, std::chrono::milliseconds(10));
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  EXPECT_FALSE(quit);
  EXPECT_FALSE(QFile::exists(running.QuitRequestFile()));
}

TEST_F(InstanceLockTest, MissingHomeGivesNoLock) {
  QuitRequestWatcher watcher(home_.filePath("missing"));
  EXPECT_FALSE(watcher.AcquireInstanceLock());
}

}  // namespace
}  // namespace nerovik::shell
