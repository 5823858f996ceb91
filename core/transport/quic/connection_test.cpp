// Own client against own server over a simulated path: handshake, streams, loss, limits,
// close and idle time-out, all in virtual time.
#include "transport/quic/connection.h"

#include <gtest/gtest.h>

#include "transport/quic/connection_pair_for_test.h"

namespace tarsel::transport::quic {
namespace {

std::string PatternBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reads what stream `id` has into `out`; true once its end was read.
bool Drain(Connection& c, uint64_t id, std::string& out) {
  uint8_t buf[4096];
  for (;;) {
    bool fin = false;
    auto n = c.StreamRead(id, buf, &fin);
    if (!n) return false;
    out.append(reinterpret_cast<char*>(buf), *n);
    if (fin) return true;
    if (*n == 0) return false;
  }
}

struct EchoCase {
  const char* name;
  ConnectionConfig config;
  ConnectionPair::DropRule drop;
  size_t size;
};

ConnectionConfig WithVersion(uint32_t v) {
  ConnectionConfig c;
  c.version = v;
  return c;
}
ConnectionConfig WithIdLength(size_t n) {
  ConnectionConfig c;
  c.connection_id_length = n;
  return c;
}
ConnectionConfig WithSmallWindows() {
  ConnectionConfig c;
  c.connection_window = 24 * 1024;
  c.stream_window = 16 * 1024;
  return c;
}

class EchoOverPair : public ::testing::TestWithParam<EchoCase> {};

// The client sends the data and ends its half; the server echoes everything back and ends its
// half; both ends must see the same bytes.
TEST_P(EchoOverPair, DataComesBackByteExact) {
  const EchoCase& tc = GetParam();
  ConnectionPair pair(tc.config, tc.config, tc.drop);
  ASSERT_NE(pair.client(), nullptr);
  ASSERT_TRUE(pair.RunUntil([&] { return pair.client()->HandshakeDone(); }))
      << "handshake did not complete";
  EXPECT_EQ(pair.client()->Alpn(), "test");
  const std::string data = PatternBytes(tc.size);
  auto id = pair.client()->OpenStream(true);
  ASSERT_TRUE(id);
  ASSERT_FALSE(pair.client()->StreamWrite(*id, AsBytes(data), true));
  std::string at_server, at_client;
  bool server_done = false, echoed = false, client_done = false;
  ASSERT_TRUE(pair.RunUntil([&] {
    Connection* s = pair.server();
    if (s && !server_done) {
      for (uint64_t sid : s->TakeReadableStreams())
        if (sid == *id) server_done = Drain(*s, sid, at_server);
    }
    if (server_done && !echoed) {
      echoed = true;
      EXPECT_FALSE(s->StreamWrite(*id, AsBytes(at_server), true));
    }
    for (uint64_t cid : pair.client()->TakeReadableStreams())
      if (cid == *id) client_done = Drain(*pair.client(), cid, at_client);
    return client_done;
  })) << "server got "
      << at_server.size() << ", client got " << at_client.size();
  EXPECT_TRUE(at_server == data);
  EXPECT_TRUE(at_client == data);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EchoOverPair,
    ::testing::Values(
        EchoCase{"Clean", {}, nullptr, 300000},
        EchoCase{"Version2", WithVersion(kVersion2), nullptr, 100000},
        EchoCase{"LongConnectionIds", WithIdLength(20), nullptr, 100000},
        EchoCase{"EmptyConnectionIds", WithIdLength(0), nullptr, 100000},
        // Flow control must hand out credit as the reader goes, or this stalls.
        EchoCase{"SmallWindows", WithSmallWindows(), nullptr, 200000},
        // The client's first flight and the server's answer are lost once each.
        EchoCase{"HandshakeLoss",
                 {},
                 [](size_t n, bool to_server) { return n == 0 || (!to_server && n == 1); },
                 50000},
        EchoCase{"EveryFifthLost", {}, [](size_t n, bool) { return n % 5 == 3; }, 300000},
        EchoCase{"BurstLost", {}, [](size_t n, bool) { return n >= 20 && n < 45; }, 300000},
        // A fifth of all datagrams, both ways, at spread positions.
        EchoCase{"HeavyRandomLoss",
                 {},
                 [](size_t n, bool to_server) {
                   return ((n * 2654435761u + (to_server ? 7 : 0)) >> 7) % 5 == 0;
                 },
                 500000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionClose, PeerSeesCodeAndReason) {
  ConnectionPair pair({}, {});
  ASSERT_TRUE(pair.RunUntil([&] { return pair.client()->HandshakeDone(); }));
  pair.client()->Close(0x42, "done here");
  ASSERT_TRUE(pair.RunUntil([&] { return pair.server()->Closed().has_value(); }));
  const CloseInfo& info = *pair.server()->Closed();
  EXPECT_TRUE(info.by_peer);
  EXPECT_TRUE(info.application);
  EXPECT_EQ(info.code, 0x42u);
  EXPECT_EQ(info.reason, "done here");
  // Both sides end after their closing and draining periods.
  EXPECT_TRUE(pair.RunUntil([&] {
    return pair.client()->GetState() == Connection::State::kClosed &&
           pair.server()->GetState() == Connection::State::kClosed;
  }));
}

TEST(ConnectionIdle, SilentConnectionEndsAtTheShorterTimeout) {
  ConnectionConfig client;
  client.idle_timeout = std::chrono::seconds(30);
  ConnectionConfig server;
  server.idle_timeout = std::chrono::seconds(2);
  ConnectionPair pair(client, server);
  ASSERT_TRUE(pair.RunUntil([&] { return pair.client()->HandshakeDone(); }));
  const auto start = pair.Now();
  ASSERT_TRUE(pair.RunUntil([&] {
    return pair.client()->GetState() == Connection::State::kClosed &&
           pair.server()->GetState() == Connection::State::kClosed;
  }));
  EXPECT_TRUE(pair.client()->Closed()->idle);
  EXPECT_LT(pair.Now() - start, std::chrono::seconds(5));
}

TEST(ConnectionStreams, OpeningPastThePeersLimitFailsUntilStreamsFinish) {
  ConnectionConfig server;
  server.max_streams_bidi = 2;
  ConnectionPair pair({}, server);
  ASSERT_TRUE(pair.RunUntil([&] { return pair.client()->HandshakeDone(); }));
  Connection& c = *pair.client();
  auto a = c.OpenStream(true);
  auto b = c.OpenStream(true);
  ASSERT_TRUE(a && b);
  auto refused = c.OpenStream(true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrStreamLimit));
  // Both streams finished both ways: the server gives credit for more.
  for (uint64_t id : {*a, *b})
    ASSERT_FALSE(c.StreamWrite(id, AsBytes("x"), true));
  std::string sink;
  ASSERT_TRUE(pair.RunUntil([&] {
    for (uint64_t id : pair.server()->TakeReadableStreams())
      if (Drain(*pair.server(), id, sink)) (void)pair.server()->StreamWrite(id, {}, true);
    for (uint64_t id : c.TakeReadableStreams())
      Drain(c, id, sink);
    return static_cast<bool>(c.OpenStream(true));
  }));
}

}  // namespace
}  // namespace tarsel::transport::quic

namespace tarsel::transport::quic {
namespace {

// Once the handshake is done the client's address is proven: the server's sending is bounded
// by its congestion window, no longer by three times what it received.
TEST(ConnectionAddressValidation, ServerSendsAWindowOnceTheHandshakeIsDone) {
  ConnectionPair pair({}, {});
  ASSERT_TRUE(pair.RunUntil([&] {
    return pair.client()->HandshakeDone() && pair.server() && pair.server()->HandshakeDone();
  }));
  auto id = pair.client()->OpenStream(true);
  ASSERT_TRUE(id);
  ASSERT_FALSE(pair.client()->StreamWrite(*id, AsBytes("get"), true));
  std::string request;
  ASSERT_TRUE(pair.RunUntil([&] {
    for (uint64_t sid : pair.server()->TakeReadableStreams())
      if (sid == *id && Drain(*pair.server(), sid, request)) return true;
    return false;
  }));
  const std::string body = PatternBytes(200000);
  ASSERT_FALSE(pair.server()->StreamWrite(*id, AsBytes(body), true));
  size_t sent = 0;
  for (;;) {
    const auto d = pair.server()->Send(pair.Now());
    if (d.empty()) break;
    sent += d.size();
  }
  EXPECT_GE(sent, 30u * 1200);
}

}  // namespace
}  // namespace tarsel::transport::quic

namespace tarsel::transport::quic {
namespace {

struct DatagramCase {
  const char* name;
  uint64_t client_frame_size;  // what the client takes (0: none)
  uint64_t server_frame_size;  // what the server takes
  size_t payload;
  const char* error;  // the client's SendDatagram error, "" for none
};

class Datagrams : public ::testing::TestWithParam<DatagramCase> {};

TEST_P(Datagrams, ArriveWhenAnnouncedAndFitting) {
  ConnectionConfig client, server;
  client.max_datagram_frame_size = GetParam().client_frame_size;
  server.max_datagram_frame_size = GetParam().server_frame_size;
  ConnectionPair pair(client, server);
  ASSERT_TRUE(pair.RunUntil([&] {
    return pair.client()->HandshakeDone() && pair.server() && pair.server()->HandshakeDone();
  }));
  const std::string payload = PatternBytes(GetParam().payload);
  Error err = pair.client()->SendDatagram(AsBytes(payload));
  EXPECT_EQ(err ? err.text() : "", GetParam().error);
  std::vector<std::vector<uint8_t>> got;
  pair.RunUntil(
      [&] {
        for (auto& d : pair.server()->TakeDatagrams())
          got.push_back(std::move(d));
        return !got.empty();
      },
      std::chrono::seconds(2));
  if (err) {
    EXPECT_TRUE(got.empty());
    return;
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::string(got[0].begin(), got[0].end()) == payload);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Datagrams,
    ::testing::Values(
        DatagramCase{"Fits", 0, 1200, 1000, ""},
        DatagramCase{"PeerTakesNone", 1200, 0, 10, "QUIC datagrams not supported by peer"},
        // The peer's limit is the frame: type and length take three bytes.
        DatagramCase{"PeerLimit", 0, 100, 98, "QUIC datagram too large (max 97)"},
        // The packet is the limit: 1280 less header, tag and frame header.
        DatagramCase{"PacketLimit", 0, 65535, 1300, "QUIC datagram too large (max 1248)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Path-MTU discovery: after the handshake both ends raise their packet size as far as the path
// carries, up to 1452 bytes, and the datagram limit grows with it. A configured size outside
// 1200-1452 is brought inside.
struct MtuCase {
  const char* name;
  size_t configured;
  size_t path;  // the largest datagram the path carries (0: any)
  size_t start;
  size_t lowest;  // the size found lies in [lowest, highest]
  size_t highest;
};

class PathMtu : public ::testing::TestWithParam<MtuCase> {};

TEST_P(PathMtu, PacketSizeRisesToWhatThePathCarries) {
  ConnectionConfig config;
  config.max_packet_size = GetParam().configured;
  config.max_datagram_frame_size = 65535;
  ConnectionPair pair(config, config);
  pair.SetLargestDatagram(GetParam().path);
  EXPECT_EQ(pair.client()->InitialPacketSize(), GetParam().start);
  ASSERT_TRUE(pair.RunUntil([&] {
    return pair.client()->HandshakeDone() && pair.server() && pair.server()->HandshakeDone();
  }));
  EXPECT_EQ(pair.client()->MaxPacketSize(), GetParam().start);

  // Data both ways while the probes go out; every byte still arrives.
  auto id = pair.client()->OpenStream(true);
  ASSERT_TRUE(id);
  const std::string data = PatternBytes(300000);
  ASSERT_FALSE(pair.client()->StreamWrite(*id, AsBytes(data), true));
  std::string at_server, at_client;
  bool echoed = false;
  ASSERT_TRUE(pair.RunUntil([&] {
    for (uint64_t sid : pair.server()->TakeReadableStreams()) {
      if (sid == *id && Drain(*pair.server(), sid, at_server)) {
        EXPECT_FALSE(pair.server()->StreamWrite(sid, AsBytes(at_server), true));
      }
    }
    for (uint64_t cid : pair.client()->TakeReadableStreams())
      if (cid == *id) echoed = Drain(*pair.client(), cid, at_client);
    return echoed;
  }));
  EXPECT_TRUE(at_client == data);
  // Later probes may still be out: let them settle.
  pair.RunUntil([] { return false; }, std::chrono::seconds(5));
  for (Connection* c : {pair.client(), pair.server()}) {
    SCOPED_TRACE(c->IsClient() ? "client" : "server");
    EXPECT_GE(c->MaxPacketSize(), GetParam().lowest);
    EXPECT_LE(c->MaxPacketSize(), GetParam().highest);
    // Short header with an 8-byte connection ID and a 4-byte packet number, tag, frame header.
    EXPECT_EQ(c->MaxDatagramPayload(), c->MaxPacketSize() - 32);
    EXPECT_EQ(c->SendDatagram(AsBytes(std::string(c->MaxDatagramPayload() + 1, 'x'))).text(),
              "QUIC datagram too large (max " + std::to_string(c->MaxDatagramPayload()) + ")");
  }
  // Nothing larger than the size found went through.
  EXPECT_LE(pair.LargestDelivered(true), pair.client()->MaxPacketSize());
  EXPECT_LE(pair.LargestDelivered(false), pair.server()->MaxPacketSize());
}

// A peer that moved may be on a path that carries less: the size starts over and is found
// again there.
TEST(PathMtuAfterMove, SizeIsFoundAgainOnTheNewPath) {
  ConnectionPair pair({}, {});
  ASSERT_TRUE(pair.RunUntil([&] {
    return pair.server() && pair.server()->MaxPacketSize() == 1452 &&
           pair.client()->MaxPacketSize() == 1452;
  }));
  pair.SetLargestDatagram(1350);
  pair.server()->OnPeerAddressChanged();
  EXPECT_EQ(pair.server()->MaxPacketSize(), 1280u);
  auto id = pair.server()->OpenStream(true);
  ASSERT_TRUE(id);
  const std::string data = PatternBytes(200000);
  ASSERT_FALSE(pair.server()->StreamWrite(*id, AsBytes(data), true));
  std::string got;
  ASSERT_TRUE(pair.RunUntil([&] {
    for (uint64_t cid : pair.client()->TakeReadableStreams())
      if (cid == *id && Drain(*pair.client(), cid, got)) return true;
    return false;
  }));
  EXPECT_TRUE(got == data);
  pair.RunUntil([] { return false; }, std::chrono::seconds(5));
  EXPECT_GT(pair.server()->MaxPacketSize(), 1300u);
  EXPECT_LE(pair.server()->MaxPacketSize(), 1350u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathMtu,
    ::testing::Values(MtuCase{"OpenPath", 1280, 0, 1280, 1452, 1452},
                      MtuCase{"PathOf1400", 1280, 1400, 1280, 1385, 1400},
                      MtuCase{"PathOf1300FromTheSmallest", 1000, 1300, 1200, 1285, 1300},
                      MtuCase{"ConfiguredAboveTheCeiling", 1500, 0, 1452, 1452, 1452}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::transport::quic

namespace tarsel::transport::quic {
namespace {

TEST(ConnectionIdle, KeepAliveHoldsASilentConnectionOpen) {
  ConnectionConfig client;
  client.idle_timeout = std::chrono::seconds(2);
  client.keep_alive = std::chrono::milliseconds(500);
  ConnectionConfig server;
  server.idle_timeout = std::chrono::seconds(2);
  ConnectionPair pair(client, server);
  ASSERT_TRUE(pair.RunUntil([&] { return pair.client()->HandshakeDone(); }));
  const auto closed = [&] {
    return pair.client()->Closed().has_value() || pair.server()->Closed().has_value();
  };
  EXPECT_FALSE(pair.RunUntil(closed, std::chrono::seconds(20)));
  EXPECT_EQ(pair.client()->GetState(), Connection::State::kEstablished);
  EXPECT_EQ(pair.server()->GetState(), Connection::State::kEstablished);
}

}  // namespace
}  // namespace tarsel::transport::quic

namespace tarsel::transport::quic {
namespace {

TEST(ConnectionStreams, CancelCodesReachTheOtherSide) {
  ConnectionPair pair({}, {});
  ASSERT_TRUE(pair.RunUntil([&] { return pair.client()->HandshakeDone(); }));
  Connection& c = *pair.client();
  auto reset = c.OpenStream(true);
  auto stopped = c.OpenStream(true);
  ASSERT_TRUE(reset && stopped);
  ASSERT_FALSE(c.StreamWrite(*reset, AsBytes("partial"), false));
  ASSERT_FALSE(c.StreamWrite(*stopped, AsBytes("more to come"), false));
  // The server sees both streams, then asks the client to stop one of them.
  ASSERT_TRUE(pair.RunUntil([&] {
    std::string sink;
    for (uint64_t id : pair.server()->TakeReadableStreams())
      Drain(*pair.server(), id, sink);
    return pair.server()->StreamBuffered(*stopped) == 0 && !sink.empty();
  }));
  c.StreamReset(*reset, 0x11);
  pair.server()->StreamStopSending(*stopped, 0x22);
  std::string server_error;
  ASSERT_TRUE(pair.RunUntil([&] {
    for (uint64_t id : pair.server()->TakeReadableStreams()) {
      if (id != *reset) continue;
      uint8_t buf[64];
      bool fin = false;
      auto n = pair.server()->StreamRead(id, buf, &fin);
      if (!n) server_error = n.error().text();
    }
    return !server_error.empty() && c.StreamWrite(*stopped, AsBytes("x"), false);
  }));
  EXPECT_EQ(server_error, "QUIC stream reset by peer (code 17)");
  EXPECT_EQ(c.StreamWrite(*stopped, AsBytes("x"), false).text(), "QUIC stream reset (code 34)");
}

}  // namespace
}  // namespace tarsel::transport::quic

namespace tarsel::transport::quic {
namespace {

// What a stream writer waits on: bytes that went out leave the unsent count at once, while a
// lost datagram at the stream's start keeps every later byte held until it is repaired.
TEST(ConnectionStreams, SentBytesLeaveTheUnsentCountWhileAHoleHoldsThem) {
  bool drop_next_to_server = false;
  ConnectionPair pair({}, {}, [&](size_t, bool to_server) {
    if (!to_server || !drop_next_to_server) return false;
    drop_next_to_server = false;
    return true;
  });
  ASSERT_TRUE(pair.RunUntil([&] { return pair.client()->HandshakeDone(); }));
  Connection& c = *pair.client();
  auto id = c.OpenStream(true);
  ASSERT_TRUE(id);
  const std::string data(30000, 'h');
  ASSERT_FALSE(c.StreamWrite(*id, AsBytes(data), false));
  EXPECT_EQ(c.StreamUnsent(*id), data.size());
  // The first datagram with the stream's start is lost; the rest fits the first window.
  drop_next_to_server = true;
  ASSERT_TRUE(pair.RunUntil([&] { return c.StreamUnsent(*id) == 0; }));
  EXPECT_EQ(c.StreamBuffered(*id), data.size());
  std::string sink;
  ASSERT_TRUE(pair.RunUntil([&] {
    for (uint64_t s : pair.server()->TakeReadableStreams())
      Drain(*pair.server(), s, sink);
    return c.StreamBuffered(*id) == 0;
  }));
  EXPECT_EQ(c.StreamUnsent(*id), 0u);
  EXPECT_EQ(sink, data);
}

}  // namespace
}  // namespace tarsel::transport::quic
