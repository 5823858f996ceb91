// Starts the real `Nerovik` offscreen with the application from data/ beside it and drives the
// single-instance protocol from outside, as a user starting the program again would.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "support/netns.h"

namespace {

using nerovik::testing::NetNamespace;

// The program starts with the build's own settings, which name outside servers: every start
// runs in a namespace with nothing but loopback, so none of them is reached.
class NerovikProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(home_.isValid());
    namespace_ = std::make_unique<NetNamespace>("program");
    inside_ = std::make_unique<NetNamespace::Entered>(*namespace_);
  }

  QProcess* Start(const QStringList& args) {
    auto* process = new QProcess();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", home_.path());
    env.insert("XDG_RUNTIME_DIR", home_.path());
    env.insert("TMPDIR", home_.path());  // the activation socket lives there
    // The program ends with work still waiting (its exit is bounded, then the process ends), so
    // a run cut short leaves suspended tasks that the leak checker would count; the app's parts
    // are leak-checked by their own tests.
    const QString sanitizer = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", sanitizer.isEmpty() ? QStringLiteral("detect_leaks=0")
                                                   : sanitizer + QStringLiteral(":detect_leaks=0"));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(NEROVIK_EXE, args);
    EXPECT_TRUE(process->waitForStarted(5000));
    started_.emplace_back(process);
    return process;
  }

  // The application's home: XDG_DATA_HOME/Nerovik.
  QString HomeFile(const QString& name) const { return home_.path() + "/Nerovik/" + name; }

  // The first instance is ready once it has taken its lock and answers on its socket; a second
  // start tells by exiting with 1.
  void WaitUntilRunning(QProcess* first) {
    for (int i = 0; i < 300 && !QFile::exists(HomeFile("Nerovik.lock")); ++i) {
      ASSERT_EQ(first->state(), QProcess::Running);
      QThread::msleep(50);
    }
    ASSERT_TRUE(QFile::exists(HomeFile("Nerovik.lock")));
  }

  void TearDown() override {
    for (auto& p : started_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }

  QTemporaryDir home_;
  std::unique_ptr<NetNamespace> namespace_;
  std::unique_ptr<NetNamespace::Entered> inside_;  // processes started here inherit it
  std::vector<std::unique_ptr<QProcess>> started_;
};

TEST_F(NerovikProgramTest, SecondStartActivatesFirstAndQuitEndsIt) {
  QProcess* first = Start({});
  WaitUntilRunning(first);

  QProcess* second = Start({});
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(second->exitCode(), 1);
  EXPECT_EQ(first->state(), QProcess::Running);

  QProcess* quit = Start({"--quit"});
  ASSERT_TRUE(quit->waitForFinished(10000));
  EXPECT_EQ(quit->exitCode(), 0);

  ASSERT_TRUE(first->waitForFinished(10000));  // the one-second watcher ends it
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0);
  EXPECT_FALSE(QFile::exists(HomeFile("quit.request")));
}

// The system's requests to end (SIGTERM, the terminal closing, Ctrl-C) go through the app's own
// exit, which turns the desktop's proxy off, instead of killing the program.
TEST_F(NerovikProgramTest, TerminationSignalsEndItThroughItsExit) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    QProcess* running = Start({});
    WaitUntilRunning(running);
    ASSERT_EQ(::kill(static_cast<pid_t>(running->processId()), signal), 0);
    ASSERT_TRUE(running->waitForFinished(10000));
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running->exitCode(), 0);
    QFile::remove(HomeFile("Nerovik.lock"));
  }
}

TEST_F(NerovikProgramTest, QuitWithNothingRunningWritesNoRequest) {
  QProcess* quit = Start({"--quit"});
  ASSERT_TRUE(quit->waitForFinished(10000));
  EXPECT_EQ(quit->exitCode(), 0);
  EXPECT_TRUE(QFile::exists(HomeFile("Nerovik.lock")));
  EXPECT_EQ(QFileInfo(HomeFile("Nerovik.lock")).size(), 0);
  EXPECT_FALSE(QFile::exists(HomeFile("quit.request")));
}

TEST_F(NerovikProgramTest, StaleQuitRequestDoesNotEndTheNextStart) {
  QDir().mkpath(home_.path() + "/Nerovik");
  {
    QFile stale(HomeFile("quit.request"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("2020-01-01T00:00:00.000");
  }
  QProcess* first = Start({});
  WaitUntilRunning(first);
  EXPECT_FALSE(first->waitForFinished(2500));
  EXPECT_FALSE(QFile::exists(HomeFile("quit.request")));
}

}  // namespace
