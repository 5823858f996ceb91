// The cable socket against the fake chat service's "/cable": subscribing, the watchdog, presence,
// a refused subscription and the back-off, with every wait on a manual clock.
#include "app/screens/support/support_cable_socket.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "app/runtime/manual_clock.h"
#include "app/screens/support/chat_test_support.h"
#include "support/ports.h"

namespace nerovik::support {
namespace {

using testing::FakeChat;
using testing::runUntil;

// Time and network are separate here: back-off, watchdog and presence waits run on the manual
// clock, while frames to and from the fake service travel through the real event loop. So a test
// advances the clock for a wait and uses runUntil for anything that must arrive over the
// connection.
class SupportCableSocketE2e : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp makes googletest skip the test body, so no test runs against a
  // server that failed to come up.
  void SetUp() override { ASSERT_TRUE(chat.Ready()); }
  // The socket goes while the fixture's other members still exist, because its callbacks write to
  // events and states. Settling the event loop then lets deletions that were put off with
  // deleteLater run before the next test.
  void TearDown() override {
    socket.reset();
    runtime::settleEventLoop();
  }

  void open(const QString& base) {
    socket = std::make_unique<SupportCableSocket>(
        base, QStringLiteral("pub-1"),
        [this](const QString& event, const nlohmann::json& data) {
          events.emplace_back(event.toStdString(), data);
        },
        [this](bool subscribed) { states.push_back(subscribed); });
    socket->start();
  }
  std::vector<nlohmann::json> commands(const std::string& kind) {
    std::vector<nlohmann::json> found;
    // Held in a named value because the loop iterates over a reference into it; a temporary used
    // inside the range expression could be gone before the first pass.
    const nlohmann::json cable = chat.Cable();
    for (const auto& command : cable["commands"])
      if (command["command"] == kind) found.push_back(command);
    return found;
  }
  // Waits until the frame just sent has re-armed the watchdog.
  void deliverPing() {
    chat.SendFrame(R"({"type": "ping", "message": 1})");
    // Only a watchdog armed at the current clock time is due in exactly 15 s, so callers advance
    // the clock first. After 10 s the old watchdog has 5 s left and cannot satisfy the check.
    ASSERT_TRUE(runUntil([&] { return clock.hasTimerDueIn(runtime::Millis(15'000)); }));
  }

  // Members are destroyed in reverse order, so the Qt application and the clock outlive the fake
  // service and the socket that use them.
  testing::QtApp qt;
  runtime::ManualClock clock;
  FakeChat chat;
  std::unique_ptr<SupportCableSocket> socket;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<bool> states;
};

TEST_F(SupportCableSocketE2e, SubscribesOnceAfterWelcomeAndHandsOnEvents) {
  open(chat.BaseUrl());
  ASSERT_TRUE(runUntil([&] { return socket->subscribed(); }));
  const auto cable = chat.Cable();
  ASSERT_EQ(cable["connects"].size(), 1u);
  EXPECT_EQ(cable["connects"][0]["origin"], chat.BaseUrl().toStdString());
  const auto subscribes = commands("subscribe");
  ASSERT_EQ(subscribes.size(), 1u);
  ASSERT_TRUE(subscribes[0]["identifier"].is_string());
  EXPECT_EQ(subscribes[0]["identifier"], R"({"channel":"RoomChannel","pubsub_token":"pub-1"})");
  EXPECT_EQ(states, std::vector<bool>{true});

  // Data that is not an object is not handed on. Frames keep their order on one socket, so once
  // the second has arrived the first has been dealt with, and a single event proves it was
  // dropped.
  chat.SendFrame(R"({"message": {"event": "ignored", "data": 3}})");
  chat.SendFrame(
      R"({"message": {"event": "conversation.typing_on", "data": {"is_private": false}}})");
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
  runtime::settleEventLoop();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "conversation.typing_on");
}

TEST_F(SupportCableSocketE2e, WatchdogRestartsASilentSocketAndPingsKeepItAlive) {
  open(chat.BaseUrl());
  ASSERT_TRUE(runUntil([&] { return socket->subscribed(); }));
  clock.advance(runtime::Millis(14'000));
  deliverPing();
  // The clock now stands at 28,999 ms, past the first deadline of 15,000, so the ping at 14,000
  // must have moved the deadline to 29,000. The last millisecond below reaches it.
  clock.advance(runtime::Millis(14'999));
  EXPECT_TRUE(socket->subscribed());
  clock.advance(runtime::Millis(1));
  EXPECT_FALSE(socket->subscribed());
  EXPECT_TRUE(clock.hasTimerDueIn(runtime::Millis(2'000)));
  clock.advance(runtime::Millis(2'000));
  ASSERT_TRUE(runUntil([&] { return socket->subscribed(); }));
  EXPECT_EQ(chat.Cable()["connects"].size(), 2u);
}

TEST_F(SupportCableSocketE2e, PresenceEverySixtySeconds) {
  open(chat.BaseUrl());
  ASSERT_TRUE(runUntil([&] { return socket->subscribed(); }));
  // Pings at 10, 20, 30, 40 and 50 s keep the watchdog from restarting the socket. The last one
  // moves its deadline to 65 s, so the presence at 60 s comes first.
  for (int second = 10; second < 60; second += 10) {
    clock.advance(runtime::Millis(10'000));
    deliverPing();
  }
  EXPECT_TRUE(commands("message").empty());
  clock.advance(runtime::Millis(10'000));
  ASSERT_TRUE(runUntil([&] { return !commands("message").empty(); }));
  const auto presence = commands("message")[0];
  EXPECT_EQ(presence["identifier"], R"({"channel":"RoomChannel","pubsub_token":"pub-1"})");
  EXPECT_EQ(presence["data"], R"({"action":"update_presence"})");
}

TEST_F(SupportCableSocketE2e, RejectedSubscriptionLeavesNoTimer) {
  chat.SetState(R"({"on_subscribe": "reject"})");
  open(chat.BaseUrl());
  ASSERT_TRUE(runUntil([&] { return socket->closed(); }));
  EXPECT_FALSE(socket->subscribed());
  // Neither a reconnect nor the watchdog or presence may stay behind, since a refused subscription
  // closes the socket for good.
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(SupportCableSocketE2e, BackoffGrowsToSixtySeconds) {
  // Nothing listens on the free port, so each attempt fails by itself without the connect limit
  // having to run out.
  open(QStringLiteral("http://127.0.0.1:") + QString::number(nerovik::testing::FreePort()));
  // The second 60 shows that the wait stays at its ceiling instead of growing or starting over.
  for (const int seconds : {2, 4, 8, 15, 30, 60, 60}) {
    // Once the refusal came in, only the reconnect is left (the 15 s connect limit is gone).
    ASSERT_TRUE(runUntil([&] { return !socket->connecting(); })) << seconds;
    EXPECT_EQ(clock.pendingTimers(), 1);
    ASSERT_TRUE(clock.hasTimerDueIn(runtime::Millis(seconds * 1000))) << seconds;
    clock.advance(runtime::Millis(seconds * 1000));
  }
}

TEST_F(SupportCableSocketE2e, ConfirmationStartsTheBackoffAgain) {
  // The service opens the connection but never confirms, so each drop counts as a failed attempt
  // and the waits keep growing.
  chat.SetState(R"({"on_subscribe": "none"})");
  open(chat.BaseUrl());
  for (const int seconds : {2, 4}) {
    ASSERT_TRUE(runUntil([&] { return chat.Cable()["open"] == 1; }));
    chat.DropSockets();
    ASSERT_TRUE(runUntil([&] { return clock.hasTimerDueIn(runtime::Millis(seconds * 1000)); }))
        << seconds;
    clock.advance(runtime::Millis(seconds * 1000));
  }
  chat.SetState(R"({"on_subscribe": "confirm"})");
  ASSERT_TRUE(runUntil([&] { return chat.Cable()["open"] == 1; }));
  chat.DropSockets();
  ASSERT_TRUE(runUntil([&] { return clock.hasTimerDueIn(runtime::Millis(8'000)); }));
  clock.advance(runtime::Millis(8'000));
  ASSERT_TRUE(runUntil([&] { return socket->subscribed(); }));
  chat.DropSockets();
  ASSERT_TRUE(runUntil([&] { return !socket->subscribed(); }));
  // Three failures came before the confirmation, so without a fresh count this wait would be 15 s.
  EXPECT_TRUE(clock.hasTimerDueIn(runtime::Millis(2'000)));
}

// A server that takes the connection but never answers the upgrade must not hold the socket:
// after 15 s the attempt is given up and the next one follows the back-off.
TEST_F(SupportCableSocketE2e, SilentServerIsGivenUpAfterFifteenSeconds) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  int accepted = 0;
  // Connections are taken and counted but left unanswered, which keeps the client in its
  // connecting state.
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (silent.hasPendingConnections()) {
      silent.nextPendingConnection()->setParent(&silent);
      ++accepted;
    }
  });
  open(QStringLiteral("http://127.0.0.1:") + QString::number(silent.serverPort()));
  ASSERT_TRUE(runUntil([&] { return accepted == 1; }));
  runtime::settleEventLoop();
  EXPECT_TRUE(socket->connecting());
  ASSERT_TRUE(clock.hasTimerDueIn(runtime::Millis(15'000)));
  clock.advance(runtime::Millis(14'999));
  EXPECT_TRUE(socket->connecting());
  clock.advance(runtime::Millis(1));
  EXPECT_FALSE(socket->connecting());
  EXPECT_EQ(clock.pendingTimers(), 1);
  ASSERT_TRUE(clock.hasTimerDueIn(runtime::Millis(2'000)));
  clock.advance(runtime::Millis(2'000));
  EXPECT_TRUE(runUntil([&] { return accepted == 2; }));
}

TEST(SupportCableBackoffTest, Table) {
  // The index is the number of failed attempts: 0 gives 2 s, 3 gives 15 s, and from 5 on it is 60
  // s.
  const int expected[] = {2, 4, 8, 15, 30, 60, 60, 60};
  for (int attempts = 0; attempts < 8; ++attempts)
    EXPECT_EQ(SupportCableSocket::backoffSeconds(attempts), expected[attempts]) << attempts;
}

}  // namespace
}  // namespace nerovik::support
