/*
 * Sends calls through a messenger and checks the replies and the number of exits, first while the
 * channel lives and then after its end.
 */
#include "app/desktop/window_ext_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "runner/host/method_messenger.h"

namespace nerovik::desktop {
namespace {

QCoro::Task<> countExit(int* exits) {
  ++*exits;
  co_return;
}

std::string kindOf(const host::MethodReply& reply) {
  switch (reply.kind) {
    case host::MethodReply::Kind::success:
      return "success";
    case host::MethodReply::Kind::error:
      return "error";
    // Leaves the switch for the return below, which also covers a value outside the enumeration.
    case host::MethodReply::Kind::notImplemented:
      break;
  }
  return "not implemented";
}

TEST(WindowExtChannelTest, ShouldTerminateRunsTheExitAndTaskbarCreatedNothing) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  // The application object must exist for processEvents(). It keeps a reference to `argc`, which
  // therefore has to outlive it.
  QCoreApplication app(argc, argv);
  host::MethodMessenger messenger;
  int exits = 0;
  std::vector<std::string> replies;
  const auto keep = [&replies](const host::MethodReply& reply) {
    replies.push_back(kindOf(reply));
  };
  {
    // The inner block ends the channel's life while the messenger lives on.
    WindowExtChannel channel(messenger, [&exits] { return countExit(&exits); });
    messenger.Invoke("window_ext", {"taskbarCreated", {}}, keep);
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 0);
    messenger.Invoke("window_ext", {"shouldTerminate", {}}, keep);
    messenger.Invoke("window_ext", {"somethingElse", {}}, keep);
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 1);
  }
  messenger.Invoke("window_ext", {"shouldTerminate", {}}, keep);  // the handler is gone
  QCoreApplication::processEvents();
  EXPECT_EQ(exits, 1);
  // One reply for each call, in order. The last two look alike for different reasons: first an
  // unknown method, then a channel without a handler.
  EXPECT_EQ(replies,
            (std::vector<std::string>{"success", "success", "not implemented", "not implemented"}));
}

}  // namespace
}  // namespace nerovik::desktop
