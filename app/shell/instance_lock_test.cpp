#include "app/shell/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <stdexcept>

#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"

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

// An exit sequence that takes `duration` on the app clock and counts its runs.
QCoro::Task<> SlowExit(int* runs, bool* finished, runtime::Millis duration) {
  ++*runs;
  co_await runtime::sleepFor(duration);
  *finished = true;
}

QCoro::Task<> FailingExit(int* runs) {
  ++*runs;
  throw std::runtime_error("exit failed");
  co_return;
}

class InstanceLockTest : public ::testing::Test {
 protected:
  int argc_ = 0;
  QCoreApplication app_{argc_, nullptr};
  QTemporaryDir home_;
};

TEST_F(InstanceLockTest, QuitRequestRunsTheExitOnceAndStopsTheChecks) {
  runtime::ManualClock clock;
  QuitRequestWatcher running(home_.path());
  ASSERT_TRUE(running.AcquireInstanceLock());
  int runs = 0;
  bool finished = false;
  int secondRuns = 0;
  bool secondFinished = false;
  QThread::msleep(20);  // the request is written after the instance started
  running.Start([&] { return SlowExit(&runs, &finished, runtime::Millis(5'000)); });
  running.Start([&] { return SlowExit(&secondRuns, &secondFinished, runtime::Millis(0)); });
  EXPECT_EQ(clock.pendingTimers(), 1);  // the second start did nothing

  clock.advance(runtime::Millis(1'000));
  EXPECT_EQ(runs, 0);  // nothing asked yet
  EXPECT_EQ(RunQuitInChild(home_.path()), 0);
  ASSERT_TRUE(QFile::exists(running.QuitRequestFile()));
  clock.advance(runtime::Millis(1'000));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(QFile::exists(running.QuitRequestFile()));
  // The exit is still running; a new request meanwhile starts nothing more.
  running.WriteQuitRequest();
  clock.advance(runtime::Millis(5'000));
  EXPECT_TRUE(finished);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(secondRuns, 0);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(InstanceLockTest, AFailingExitEndsTheTickQuietly) {
  runtime::ManualClock clock;
  QuitRequestWatcher running(home_.path());
  int runs = 0;
  QThread::msleep(20);
  running.Start([&] { return FailingExit(&runs); });
  running.WriteQuitRequest();
  clock.advance(runtime::Millis(1'000));
  EXPECT_EQ(runs, 1);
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
  runtime::ManualClock clock;
  QuitRequestWatcher earlier(home_.path());
  earlier.WriteQuitRequest();
  QThread::msleep(20);
  QuitRequestWatcher running(home_.path());
  int runs = 0;
  bool finished = false;
  running.Start([&] { return SlowExit(&runs, &finished, runtime::Millis(0)); });
  clock.advance(runtime::Millis(3'000));
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(QFile::exists(running.QuitRequestFile()));
}

// A "--quit" that lands between taking the lock and the start's clean-up still ends the run.
TEST_F(InstanceLockTest, StartDeletesOnlyARequestOlderThanItself) {
  QuitRequestWatcher earlier(home_.path());
  earlier.WriteQuitRequest();
  QThread::msleep(20);
  QuitRequestWatcher running(home_.path());
  running.DeleteStaleQuitRequest();
  EXPECT_FALSE(QFile::exists(running.QuitRequestFile()));

  QThread::msleep(20);
  QuitRequestWatcher racingQuit(home_.path());
  racingQuit.WriteQuitRequest();
  running.DeleteStaleQuitRequest();
  EXPECT_TRUE(QFile::exists(running.QuitRequestFile()));
}

TEST_F(InstanceLockTest, MissingHomeGivesNoLock) {
  QuitRequestWatcher watcher(home_.filePath("missing"));
  EXPECT_FALSE(watcher.AcquireInstanceLock());
}

}  // namespace
}  // namespace nerovik::shell
