#include "runner/window/termination_relay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runner/host/method_messenger.h"

namespace nerovik::runner {
namespace {

#ifndef _WIN32
// Waits up to five seconds for the relay's calls to reach `count`.
void waitForCalls(const std::vector<std::string>& calls, std::size_t count) {
  QElapsedTimer waited;
  waited.start();
  while (calls.size() < count && waited.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// SIGTERM, SIGHUP (the terminal the app was started from closed) and a first Ctrl-C reach the
// application as "window_ext" shouldTerminate, on the event loop, instead of ending the process
// before it could turn the desktop's proxy off and save.
TEST(TerminationRelayTest, TerminationSignalsAskTheApplicationToEnd) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  host::MethodMessenger messenger;
  std::vector<std::string> calls;
  messenger.SetHandler("window_ext", [&calls](const host::MethodCall& call, host::ReplySink reply) {
    calls.push_back(call.method);
    reply(host::MethodReply::Success({}));
  });
  TerminationRelay relay(messenger);
  std::size_t expected = 0;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    std::raise(signal);
    waitForCalls(calls, ++expected);
    EXPECT_EQ(calls, std::vector<std::string>(expected, "shouldTerminate"));
  }

  relay.RequestTermination();  // the session's end takes the same way
  waitForCalls(calls, ++expected);
  EXPECT_EQ(calls, std::vector<std::string>(expected, "shouldTerminate"));
}

// The second Ctrl-C does not wait for the application: a hung one can still be stopped.
TEST(TerminationRelayDeathTest, ASecondCtrlCEndsTheProgramAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int argc = 0;
        QCoreApplication app(argc, nullptr);
        host::MethodMessenger messenger;
        TerminationRelay relay(messenger);
        std::raise(SIGINT);
        std::fprintf(stderr, "the first one waits for the application\n");
        std::raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "the first one waits for the application");
}
#endif

}  // namespace
}  // namespace nerovik::runner
