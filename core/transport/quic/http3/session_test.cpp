// Our HTTP/3 sessions on both ends of a simulated QUIC path (virtual time, losses by rule):
// requests and responses that must come through resends intact; a body writer's room while a
// lost datagram holds what it sent.
#include "transport/quic/http3/session.h"

#include <gtest/gtest.h>

#include <memory>

#include "transport/quic/connection_pair_for_test.h"

namespace tarsel::transport::quic::http3 {
namespace {

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Our sessions on the two ends of a pair whose handshake is done.
struct Sessions {
  std::unique_ptr<Session> client, server;
};

// Runs the pair's handshake and starts a session on each end; a failure fails the test (call it
// inside ASSERT_NO_FATAL_FAILURE).
void StartSessions(ConnectionPair& pair, Sessions& out) {
  ASSERT_NE(pair.client(), nullptr);
  ASSERT_TRUE(pair.RunUntil([&] {
    return pair.client()->HandshakeDone() && pair.server() && pair.server()->HandshakeDone();
  }));
  auto client = Session::New(*pair.client(), Session::Side::kClient);
  ASSERT_TRUE(client) << client.error().text();
  auto server = Session::New(*pair.server(), Session::Side::kServer);
  ASSERT_TRUE(server) << server.error().text();
  out = {std::move(*client), std::move(*server)};
}

// The server's acknowledgements are lost for a while, so the client sends its whole request
// again after the server has read it to its end: the copy is nothing new, neither a second
// request nor a broken one (which closed the connection with H3_GENERAL_PROTOCOL_ERROR).
TEST(Http3Session, RequestResentAfterItsEndWasReadIsTakenOnce) {
  bool lose_to_client = false;
  size_t lost = 0;
  ConnectionPair pair({}, {}, [&](size_t, bool to_server) {
    const bool drop = !to_server && lose_to_client;
    lost += drop ? 1 : 0;
    return drop;
  });
  Sessions sessions;
  ASSERT_NO_FATAL_FAILURE(StartSessions(pair, sessions));
  Session& client = *sessions.client;
  Session& server = *sessions.server;

  lose_to_client = true;
  const std::string body = "one packet of an upload";
  auto stream = client.SubmitRequest({{":method", "POST"},
                                      {":scheme", "https"},
                                      {":authority", "h3.test"},
                                      {":path", "/up/0"},
                                      {"content-length", std::to_string(body.size())}},
                                     true);
  ASSERT_TRUE(stream) << stream.error().text();
  ASSERT_FALSE(client.WriteBody(*stream, AsBytes(body)));
  ASSERT_FALSE(client.EndBody(*stream));
  Error server_err;
  std::vector<uint64_t> requests;
  auto pump = [&] {
    if (Error err = server.Pump(); err && !server_err) server_err = err;
    for (uint64_t id : server.TakeNewRequests())
      requests.push_back(id);
    EXPECT_FALSE(client.Pump());
  };
  const auto resends_until = pair.Now() + std::chrono::seconds(2);
  pair.RunUntil([&] {
    pump();
    return pair.Now() >= resends_until;
  });
  EXPECT_GT(lost, 0u);
  lose_to_client = false;
  ASSERT_FALSE(server_err) << server_err.text();
  ASSERT_EQ(requests, std::vector<uint64_t>{*stream});
  EXPECT_EQ(server.Messages()[*stream].body, body);

  ASSERT_FALSE(server.SubmitResponse(*stream, {{":status", "200"}}, "ok"));
  auto& responses = client.Messages();
  EXPECT_TRUE(pair.RunUntil([&] {
    pump();
    return responses[*stream].complete;
  }));
  EXPECT_FALSE(server_err) << server_err.text();
  EXPECT_EQ(responses[*stream].body, "ok");
  EXPECT_FALSE(pair.client()->Closed().has_value());
}

// A body writer waits for bytes that have not gone out, not for acknowledgements: once the
// body is sent, a lost datagram near its start keeps it all unacknowledged (held) until the
// resend arrives, and the writer's room is whole meanwhile. Counting the held bytes made one
// hole stall the writer for two round trips.
TEST(Http3Session, SentBodyBehindALostDatagramLeavesTheWriterItsRoom) {
  bool drop_next_to_server = false;
  ConnectionPair pair({}, {}, [&](size_t, bool to_server) {
    if (!to_server || !drop_next_to_server) return false;
    drop_next_to_server = false;
    return true;
  });
  Sessions sessions;
  ASSERT_NO_FATAL_FAILURE(StartSessions(pair, sessions));
  Session& client = *sessions.client;
  Session& server = *sessions.server;
  auto pump = [&] {
    EXPECT_FALSE(server.Pump());
    EXPECT_FALSE(client.Pump());
  };
  // The control streams' SETTINGS first, so that the lost datagram is the body's.
  ASSERT_TRUE(pair.RunUntil([&] {
    pump();
    return server.PeerSettings() && client.PeerSettings();
  }));

  const std::string body(30000, 'u');
  auto stream = client.SubmitRequest(
      {{":method", "POST"}, {":scheme", "https"}, {":authority", "h3.test"}, {":path", "/up"}},
      true);
  ASSERT_TRUE(stream) << stream.error().text();
  ASSERT_FALSE(client.WriteBody(*stream, AsBytes(body)));
  EXPECT_GE(client.BodyUnsent(*stream), body.size());
  EXPECT_EQ(client.BodyRoom(*stream), StreamWriteRoom::kUnsentBound - client.BodyUnsent(*stream));

  drop_next_to_server = true;
  ASSERT_TRUE(pair.RunUntil([&] {
    pump();
    return client.BodyUnsent(*stream) == 0;
  }));
  EXPECT_GE(client.BodyHeld(*stream), body.size()) << "the hole should hold the body";
  EXPECT_EQ(client.BodyRoom(*stream), StreamWriteRoom::kUnsentBound);

  ASSERT_TRUE(pair.RunUntil([&] {
    pump();
    return client.BodyHeld(*stream) == 0;
  }));
  EXPECT_EQ(server.Messages()[*stream].body, body);
}

}  // namespace
}  // namespace tarsel::transport::quic::http3
