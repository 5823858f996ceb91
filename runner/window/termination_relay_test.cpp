#include "runner/window/termination_relay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
#include <string>
#include <vector>

#include "runner/host/method_messenger.h"

namespace nerovik::runner {
namespace {

#ifndef _WIN32
// SIGTERM reaches the application as "window_ext" shouldTerminate, on the event loop, instead
// of ending the process before it could turn the proxy off and save.
TEST(TerminationRelayTest, SigtermAsksTheApplicationToEnd) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  host::MethodMessenger messenger;
  std::vector<std::string> calls;
  messenger.SetHandler("window_ext", [&calls](const host::MethodCall& call, host::ReplySink reply) {
    calls.push_back(call.method);
    reply(host::MethodReply::Success({}));
  });
  TerminationRelay relay(messenger);
  std::raise(SIGTERM);
  QElapsedTimer waited;
  waited.start();
  while (calls.empty() && waited.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(calls, (std::vector<std::string>{"shouldTerminate"}));

  relay.RequestTermination();  // the session's end takes the same way
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, (std::vector<std::string>{"shouldTerminate", "shouldTerminate"}));
}
#endif

}  // namespace
}  // namespace nerovik::runner
