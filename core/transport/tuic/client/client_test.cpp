// The version 4 and 5 clients against the TUIC server (both versions on one port) over loopback
// QUIC, each behaviour run for both versions (a suite per version, or a table of cases): streams
// version 4, with and without fast open) up to the stream bound; a wrong credential ends the
// connection; version 4 never fragments a packet, version 5 carries large ones both ways in
// native and quic mode and tells the server when an association closes; an unread association
// holds a bounded queue; a replaced connection's late release keeps the new one's count and
// associations.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/tuic/client/client_v4.h"
#include "transport/tuic/client/client_v5.h"
#include "transport/tuic/server/tuic_server_for_test.h"

namespace tarsel::transport::tuic {
namespace {

using namespace std::chrono_literals;
using namespace testing;

enum class Version { kV4, kV5 };

const char* NameOf(Version v) {
  return v == Version::kV4 ? "v4" : "v5";
}

DialFunc DialTo(uint16_t port) {
  return [port](nc::Executor ex) -> nc::Task<Result<std::shared_ptr<quic::QuicConn>>> {
    co_return co_await quic::QuicConn::Dial(
        TuicTestSocket(ex), nc::Addr::Udp(asio::ip::address_v4::loopback(), port),
        TuicTestQuicConfig(), TuicTestClientTls(), nc::Clock::now() + 10s);
  };
}

// What a case sets of the client; the credential is the test server's unless `wrong`.
struct ClientSetup {
  Version version = Version::kV5;
  bool wrong_credential = false;
  bool fast_open = false;
  v5::UdpRelayMode mode = v5::UdpRelayMode::kNative;
  size_t max_udp_relay_packet_size = 0;  // 0: the version's default
  int64_t max_open_streams = 0;          // 0: the default
};

std::shared_ptr<Client> MakeClient(const ClientSetup& s, bool udp, DialFunc dial,
                                   nc::Executor strand) {
  if (s.version == Version::kV4) {
    auto o = std::make_shared<ClientOptionV4>();
    o->Token = v4::GenTKN(s.wrong_credential ? "wrong" : kTestToken);
    o->FastOpen = s.fast_open;
    o->RequestTimeout = 3s;
    o->UdpRelayMode = s.mode;
    if (s.max_udp_relay_packet_size != 0) o->MaxUdpRelayPacketSize = s.max_udp_relay_packet_size;
    if (s.max_open_streams != 0) o->MaxOpenStreams = s.max_open_streams;
    return std::make_shared<ClientV4>(o, udp, std::move(dial), std::move(strand));
  }
  auto o = std::make_shared<ClientOptionV5>();
  o->Uuid = kTestUser;
  o->Password = s.wrong_credential ? "guess" : "secret";
  o->UdpRelayMode = s.mode;
  if (s.max_udp_relay_packet_size != 0) o->MaxUdpRelayPacketSize = s.max_udp_relay_packet_size;
  if (s.max_open_streams != 0) o->MaxOpenStreams = s.max_open_streams;
  return std::make_shared<ClientV5>(o, udp, std::move(dial), std::move(strand));
}

constant::Metadata TargetMetadata() {
  constant::Metadata m;
  m.Host = "example.com";
  m.DstPort = 80;
  return m;
}

nc::Task<std::string> Exchange(nc::Conn& c, const std::string& text) {
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  nc::IoResult w = co_await c.Write(bytes);
  if (w.err) co_return "write: " + w.err.text();
  std::string got;
  std::vector<uint8_t> buf(256);
  while (got.size() < text.size()) {
    nc::IoResult r = co_await c.Read(buf);
    got.append(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err) co_return got + " | read: " + r.err.text();
  }
  co_return got;
}

// The behaviours both versions share, run once for each.
class TuicClientEachVersion : public ::testing::TestWithParam<Version> {};

INSTANTIATE_TEST_SUITE_P(Versions, TuicClientEachVersion,
                         ::testing::Values(Version::kV4, Version::kV5),
                         [](const ::testing::TestParamInfo<Version>& info) {
                           return std::string(NameOf(info.param));
                         });

// One stream and one exchange. A wrong version 4 token fails the dial (the Connect's Response
// never comes, the server closes the connection); a wrong version 5 password is found after
// the Connect went out, so the stream's read fails instead of answering.
TEST(TuicClient, StreamsRelayAndAWrongCredentialEndsTheConnection) {
  struct Case {
    ClientSetup setup;
    std::string want;
    bool whole;  // `want` is the whole outcome, else a part of it
  };
  const Case cases[] = {
      {{.version = Version::kV4}, "hello", true},
      {{.version = Version::kV4, .fast_open = true}, "hello", true},
      {{.version = Version::kV4, .wrong_credential = true},
       "dial: QUIC connection closed (by peer, code 0xfffffff1: AuthenticationFailed)",
       true},
      {{.version = Version::kV5}, "hello", true},
      {{.version = Version::kV5, .wrong_credential = true},
       "0xfffffff1: AuthenticationFailed",
       false},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    TuicSeen seen;
    std::string got = nc::RunTask(ioc, [&]() -> nc::Task<std::string> {
      TestServer t = co_await StartTuicServer(seen, 2s);
      auto client = MakeClient(c.setup, false, DialTo(t.port), asio::make_strand(ioc));
      Result<nc::ConnPtr> conn = co_await client->DialContext(TargetMetadata());
      std::string out;
      if (conn) {
        out = co_await Exchange(**conn, "hello");
        (*conn)->Close();
      } else {
        out = "dial: " + conn.error().text();
      }
      client->Close();
      co_await t.server->Close();
      co_return out;
    }());
    const std::string name = std::string(NameOf(c.setup.version)) + " wrong " +
                             std::to_string(c.setup.wrong_credential) + " fast open " +
                             std::to_string(c.setup.fast_open);
    if (c.whole) {
      EXPECT_EQ(got, c.want) << name;
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << name << ": " << got;
    }
    // The server relays a stream only once the client is authenticated.
    EXPECT_EQ(seen.tcp_targets.size(), c.setup.wrong_credential ? 0u : 1u) << name;
    if (!seen.tcp_targets.empty()) {
      EXPECT_EQ(seen.tcp_targets[0], "example.com:80") << name;
    }
  }
}

TEST_P(TuicClientEachVersion, StreamsRelayUpToTheStreamBound) {
  const Version version = GetParam();
  asio::io_context ioc;
  TuicSeen seen;
  struct Got {
    std::vector<std::string> echoes;
    std::string over_bound;
  } got = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    TestServer t = co_await StartTuicServer(seen, 2s);
    auto client = MakeClient({.version = version, .max_open_streams = 3}, false, DialTo(t.port),
                             asio::make_strand(ioc));
    const constant::Metadata target = TargetMetadata();
    std::vector<nc::ConnPtr> open;
    for (int i = 0; i < 3; ++i) {
      Result<nc::ConnPtr> c = co_await client->DialContext(target);
      if (!c) {
        g.over_bound = c.error().text();
        break;
      }
      const std::string hello = "hello " + std::to_string(i);
      std::string echo = co_await Exchange(**c, hello);
      g.echoes.push_back(echo);
      open.push_back(*c);
    }
    for (auto& c : open)
      c->Close();
    client->Close();
    co_await t.server->Close();
    co_return g;
  }());
  EXPECT_EQ(got.echoes, (std::vector<std::string>{"hello 0", "hello 1"})) << NameOf(version);
  EXPECT_EQ(got.over_bound, "tuic: too many open streams") << NameOf(version);
  EXPECT_EQ(seen.tcp_targets, (std::vector<std::string>{"example.com:80", "example.com:80"}))
      << NameOf(version);
}

TEST(TuicClient, VersionFourUdpPacketsAreNeverFragmented) {
  for (auto mode : {v5::UdpRelayMode::kNative, v5::UdpRelayMode::kQuic}) {
    asio::io_context ioc;
    TuicSeen seen;
    struct Got {
      std::string too_large;
      size_t answer = 0;
    } got = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
      Got g;
      TestServer t = co_await StartTuicServer(seen, 2s, 400);
      auto client =
          MakeClient({.version = Version::kV4, .mode = mode, .max_udp_relay_packet_size = 1000},
                     true, DialTo(t.port), asio::make_strand(ioc));
      Result<nc::PacketConnPtr> pc = co_await client->ListenPacket();
      if (pc) {
        const nc::Addr to = nc::Addr::Udp(asio::ip::make_address("192.0.2.1"), 53);
        const std::vector<uint8_t> big(1001, 'b'), small(300, 's');
        nc::IoResult w = co_await (*pc)->WriteTo(big, to);
        if (w.err) g.too_large = w.err.text();
        (void)co_await (*pc)->WriteTo(small, to);
        (*pc)->SetReadDeadline(nc::Clock::now() + 5s);
        std::vector<uint8_t> buf(2048);
        nc::ReadFromResult r = co_await (*pc)->ReadFrom(buf);
        g.answer = r.n;
        (*pc)->Close();
      }
      client->Close();
      co_await t.server->Close();
      co_return g;
    }());
    const bool native = mode == v5::UdpRelayMode::kNative;
    EXPECT_EQ(got.too_large, native ? "QUIC datagram too large (max 1000)" : "");
    EXPECT_EQ(got.answer, 400u);
  }
}

TEST(TuicClient, VersionFiveUdpAssociationsCarryLargePacketsInBothModes) {
  for (v5::UdpRelayMode mode : {v5::UdpRelayMode::kNative, v5::UdpRelayMode::kQuic}) {
    asio::io_context ioc;
    TuicSeen seen;
    struct Got {
      size_t reply_size = 0;
      std::string reply_from;
      std::string after_close;
    } got = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
      Got g;
      TestServer t = co_await StartTuicServer(seen, 2s, 3000);
      auto client = MakeClient({.version = Version::kV5, .mode = mode}, true, DialTo(t.port),
                               asio::make_strand(ioc));
      Result<nc::PacketConnPtr> pc = co_await client->ListenPacket();
      if (!pc) throw std::runtime_error(pc.error().text());
      const std::vector<uint8_t> query(3000, 'd');
      const nc::Addr dns = nc::Addr::Udp(asio::ip::make_address("192.0.2.53"), 53);
      nc::IoResult w = co_await (*pc)->WriteTo(query, dns);
      if (w.err) throw std::runtime_error(w.err.text());
      (*pc)->SetReadDeadline(nc::Clock::now() + 3s);
      std::vector<uint8_t> buf(65535);
      nc::ReadFromResult r = co_await (*pc)->ReadFrom(buf);
      g.reply_size = r.n;
      g.reply_from = r.err ? r.err.text() : r.addr.String();
      // Closing sends Dissociate: the server's earlier packet takes no more replies.
      (*pc)->Close();
      co_await nc::Waiters().Wait(nc::Clock::now() + 200ms);
      const std::vector<uint8_t> late(5, 'x');
      Result<size_t> n = co_await seen.packets.front()->WriteBack(late, dns);
      g.after_close = n ? "written" : n.error().text();
      client->Close();
      co_await t.server->Close();
      co_return g;
    }());
    const char* name = mode == v5::UdpRelayMode::kNative ? "native" : "quic";
    ASSERT_EQ(seen.udp.size(), 1u) << name;
    EXPECT_EQ(seen.udp[0], std::make_pair(std::string("192.0.2.53:53"), size_t{3000})) << name;
    EXPECT_EQ(got.reply_size, 3000u) << name;
    EXPECT_EQ(got.reply_from, "192.0.2.53:53") << name;
    EXPECT_EQ(got.after_close, "use of closed network connection") << name;
  }
}

// Packets for an association nobody reads wait in a bounded queue: beyond its size, newer
// ones are dropped rather than held without limit.
TEST_P(TuicClientEachVersion, AnUnreadAssociationKeepsAtMostItsQueue) {
  static_assert(ClientV4::kAssociationQueue == ClientV5::kAssociationQueue);
  constexpr size_t kSent = ClientV5::kAssociationQueue + 100;
  const Version version = GetParam();
  asio::io_context ioc;
  TuicSeen seen;
  const size_t read = nc::RunTask(ioc, [&]() -> nc::Task<size_t> {
    TestServer t = co_await StartTuicServer(seen, 2s, 10);
    auto client = MakeClient({.version = version}, true, DialTo(t.port), asio::make_strand(ioc));
    Result<nc::PacketConnPtr> pc = co_await client->ListenPacket();
    if (!pc) throw std::runtime_error(pc.error().text());
    const nc::Addr dns = nc::Addr::Udp(asio::ip::make_address("192.0.2.53"), 53);
    const std::vector<uint8_t> query(10, 'q');
    nc::IoResult w = co_await (*pc)->WriteTo(query, dns);
    if (w.err) throw std::runtime_error(w.err.text());
    const auto until = nc::Clock::now() + 3s;
    while (seen.packets.empty() && nc::Clock::now() < until)
      co_await nc::Waiters().Wait(nc::Clock::now() + 10ms);
    if (seen.packets.empty()) throw std::runtime_error("the server saw no packet");
    // The server's own answer and kSent more, while the client reads nothing.
    for (size_t i = 0; i < kSent; ++i) {
      const std::vector<uint8_t> more(8, static_cast<uint8_t>(i));
      Result<size_t> n = co_await seen.packets.front()->WriteBack(more, dns);
      if (!n) throw std::runtime_error(n.error().text());
      if (i % 32 == 31) co_await nc::Waiters().Wait(nc::Clock::now() + 5ms);
    }
    co_await nc::Waiters().Wait(nc::Clock::now() + 500ms);
    size_t count = 0;
    std::vector<uint8_t> buf(65535);
    for (;;) {
      (*pc)->SetReadDeadline(nc::Clock::now() + 300ms);
      nc::ReadFromResult r = co_await (*pc)->ReadFrom(buf);
      if (r.err) break;
      ++count;
    }
    (*pc)->Close();
    client->Close();
    co_await t.server->Close();
    co_return count;
  }());
  EXPECT_EQ(read, ClientV5::kAssociationQueue) << NameOf(version);
}

// Streams are counted per connection: an association of a replaced connection released late
// gives its count back to that connection, not to the one that replaced it. When the client
// is closed first, that release force-closes the connection it was opened on, and the
// associations running on the new one must live on. Each case waits out one release delay
// (5 s).
TEST(TuicClient, ALateReleaseOfAReplacedConnectionSparesTheNewOne) {
  static_assert(ClientV4::kReleaseDelay == ClientV5::kReleaseDelay);
  struct Case {
    Version version;
    bool close_client_first;
  };
  const Case cases[] = {{Version::kV4, false}, {Version::kV5, true}};
  for (const Case& c : cases) {
    asio::io_context ioc;
    TuicSeen seen_first;
    TuicSeen seen_second;
    struct Got {
      int dials = 0;
      std::string second_write;
      size_t second_reply = 0;
      int64_t open_before = 0;
      int64_t open_after = 0;
    } got = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
      Got g;
      TestServer first = co_await StartTuicServer(seen_first, 2s, 10);
      TestServer second = co_await StartTuicServer(seen_second, 2s, 10);
      DialFunc dial = [&g, &first, &second](
                          nc::Executor ex) -> nc::Task<Result<std::shared_ptr<quic::QuicConn>>> {
        const uint16_t port = g.dials++ == 0 ? first.port : second.port;
        co_return co_await DialTo(port)(std::move(ex));
      };
      auto client = MakeClient({.version = c.version}, true, dial, asio::make_strand(ioc));
      const nc::Addr dns = nc::Addr::Udp(asio::ip::make_address("192.0.2.53"), 53);
      const std::vector<uint8_t> query(20, 'd');
      // The first association is closed; its count is released 5 s later.
      Result<nc::PacketConnPtr> old_association = co_await client->ListenPacket();
      if (!old_association) throw std::runtime_error(old_association.error().text());
      (*old_association)->Close();
      // Its connection ends (the server's close frame leaves at once; the rest of its shutdown
      // is not waited for); the next association dials the second server.
      asio::co_spawn(ioc, first.server->Close(), asio::detached);
      co_await nc::Waiters().Wait(nc::Clock::now() + 300ms);
      Result<nc::PacketConnPtr> pc = co_await client->ListenPacket();
      if (!pc) throw std::runtime_error(pc.error().text());
      g.open_before = client->OpenStreams();
      if (c.close_client_first) client->Close();
      co_await nc::Waiters().Wait(nc::Clock::now() + ClientV5::kReleaseDelay + 500ms);
      g.open_after = client->OpenStreams();
      nc::IoResult w = co_await (*pc)->WriteTo(query, dns);
      g.second_write = w.err ? w.err.text() : "written";
      (*pc)->SetReadDeadline(nc::Clock::now() + 3s);
      std::vector<uint8_t> buf(100);
      nc::ReadFromResult r = co_await (*pc)->ReadFrom(buf);
      g.second_reply = r.err ? 0 : r.n;
      (*pc)->Close();
      client->Close();
      co_await second.server->Close();
      co_return g;
    }());
    const char* name = NameOf(c.version);
    EXPECT_EQ(got.dials, 2) << name;
    EXPECT_EQ(got.second_write, "written") << name;
    EXPECT_EQ(got.second_reply, 10u) << name;
    EXPECT_EQ(got.open_before, 1) << name;
    EXPECT_EQ(got.open_after, 1) << name;
  }
}

}  // namespace
}  // namespace tarsel::transport::tuic
