/*
 * Checks that a call to a channel ends in exactly one reply, delivered by the event loop. The
 * tests set up handlers first, then CallOnce invokes the channel, runs the pending events and
 * returns the replies collected.
 */
#include "runner/host/method_messenger.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <vector>

namespace nerovik::host {
namespace {

std::vector<MethodReply> CallOnce(MethodMessenger& messenger, const std::string& channel,
                                  const std::string& method) {
  int argc = 0;
  // QCoreApplication keeps a reference to argc, so argc is declared first and outlives it.
  QCoreApplication app(argc, nullptr);
  std::vector<MethodReply> replies;
  messenger.Invoke(channel, {method, {}}, [&](MethodReply r) { replies.push_back(std::move(r)); });
  EXPECT_TRUE(replies.empty());  // delivered from the event loop, not inside Invoke
  QCoreApplication::processEvents();
  return replies;
}

TEST(MethodMessengerTest, DeliversOneReplyPerCall) {
  MethodMessenger messenger;
  messenger.SetHandler("ch", [](const MethodCall& call, ReplySink reply) {
    reply(MethodReply::Success(QString::fromStdString(call.method)));
    // This second answer must be dropped: the test expects one success holding "ping" and no error
    // after it.
    reply(MethodReply::Error("late", "second answer"));
  });
  auto replies = CallOnce(messenger, "ch", "ping");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, MethodReply::Kind::success);
  EXPECT_EQ(replies[0].value.toString(), "ping");
}

TEST(MethodMessengerTest, UnknownOrRemovedChannelIsNotImplemented) {
  MethodMessenger messenger;
  messenger.SetHandler("ch", [](const MethodCall&, ReplySink r) { r(MethodReply::Success(1)); });
  // A null handler removes the channel, so the call gets notImplemented instead of Success(1).
  messenger.SetHandler("ch", nullptr);
  auto replies = CallOnce(messenger, "ch", "x");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, MethodReply::Kind::notImplemented);
}

}  // namespace
}  // namespace nerovik::host
