// The version 5 client against the TUIC server over loopback QUIC: TCP streams relay, the
// stream count is bounded, a wrong password ends the connection, and UDP associations carry
// large packets both ways in native and quic mode and tell the server when they close, and an
// unread association holds a bounded queue.
#include "transport/tuic/client/client_v5.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/tuic/server/tuic_server_for_test.h"

namespace tarsel::transport::tuic {
namespace {

using namespace std::chrono_literals;
using namespace testing;

DialFunc DialTo(uint16_t port) {
  return [port](nc::Executor ex) -> nc::Task<Result<std::shared_ptr<quic::QuicConn>>> {
    co_return co_await quic::QuicConn::Dial(
        TuicTestSocket(ex), nc::Addr::Udp(asio::ip::address_v4::loopback(), port),
        TuicTestQuicConfig(), TuicTestClientTls(), nc::Clock::now() + 10s);
  };
}

std::shared_ptr<ClientOptionV5> OptionWith(std::string password, v5::UdpRelayMode mode) {
  auto o = std::make_shared<ClientOptionV5>();
  o->Uuid = kTestUser;
  o->Password = std::move(password);
  o->UdpRelayMode = mode;
  return o;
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

TEST(TuicClientV5, StreamsRelayUpToTheStreamBound) {
  asio::io_context ioc;
  TuicSeen seen;
  struct Got {
    std::vector<std::string> echoes;
    std::string over_bound;
    std::string wrong_password;
  } got = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    TestServer t = co_await StartTuicServer(seen, 2s);
    auto option = OptionWith("secret", v5::UdpRelayMode::kNative);
    option->MaxOpenStreams = 3;
    auto client = std::make_shared<ClientV5>(option, false, DialTo(t.port), asio::make_strand(ioc));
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

    // The server decides against a wrong password and closes the connection: the stream's
    // read fails instead of answering.
    auto wrong = std::make_shared<ClientV5>(OptionWith("guess", v5::UdpRelayMode::kNative), false,
                                            DialTo(t.port), asio::make_strand(ioc));
    Result<nc::ConnPtr> c = co_await wrong->DialContext(target);
    const std::string x = "x";
    if (c) {
      std::string answer = co_await Exchange(**c, x);
      g.wrong_password = answer;
    } else {
      g.wrong_password = c.error().text();
    }
    client->Close();
    wrong->Close();
    co_await t.server->Close();
    co_return g;
  }());
  EXPECT_EQ(got.echoes, (std::vector<std::string>{"hello 0", "hello 1"}));
  EXPECT_EQ(got.over_bound, "tuic: too many open streams");
  EXPECT_NE(got.wrong_password.find("0xfffffff1: AuthenticationFailed"), std::string::npos)
      << got.wrong_password;
  EXPECT_EQ(seen.tcp_targets, (std::vector<std::string>{"example.com:80", "example.com:80"}));
}

TEST(TuicClientV5, UdpAssociationsCarryLargePacketsInBothModes) {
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
      auto client = std::make_shared<ClientV5>(OptionWith("secret", mode), true, DialTo(t.port),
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
TEST(TuicClientV5, AnUnreadAssociationKeepsAtMostItsQueue) {
  asio::io_context ioc;
  TuicSeen seen;
  constexpr size_t kSent = ClientV5::kAssociationQueue + 100;
  const size_t read = nc::RunTask(ioc, [&]() -> nc::Task<size_t> {
    TestServer t = co_await StartTuicServer(seen, 2s, 10);
    auto client = std::make_shared<ClientV5>(OptionWith("secret", v5::UdpRelayMode::kNative), true,
                                             DialTo(t.port), asio::make_strand(ioc));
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
  EXPECT_EQ(read, ClientV5::kAssociationQueue);
}

// An association's delayed release on a closed client force-closes the connection it was
// opened on. When that connection has already been replaced, the associations running on the
// new one must live on, and the release must not take the new connection's count. Waits out
// one release delay (5 s).
TEST(TuicClientV5, ForceCloseOfAReplacedConnectionSparesTheNewOnesAssociations) {
  asio::io_context ioc;
  TuicSeen seen_first;
  TuicSeen seen_second;
  struct Got {
    std::string first_gone;
    std::string second_write;
    size_t second_reply = 0;
    int64_t open_before = 0;
    int64_t open_after = 0;
  } got = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    TestServer first = co_await StartTuicServer(seen_first, 2s, 10);
    TestServer second = co_await StartTuicServer(seen_second, 2s, 10);
    int dials = 0;
    DialFunc dial = [&dials, &first, &second](
                        nc::Executor ex) -> nc::Task<Result<std::shared_ptr<quic::QuicConn>>> {
      const uint16_t port = dials++ == 0 ? first.port : second.port;
      co_return co_await DialTo(port)(std::move(ex));
    };
    auto client = std::make_shared<ClientV5>(OptionWith("secret", v5::UdpRelayMode::kNative), true,
                                             dial, asio::make_strand(ioc));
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
    client->Close();
    co_await nc::Waiters().Wait(nc::Clock::now() + ClientV5::kReleaseDelay + 500ms);
    g.open_after = client->OpenStreams();
    g.first_gone = dials == 2 ? "redialled" : "dials: " + std::to_string(dials);
    nc::IoResult w = co_await (*pc)->WriteTo(query, dns);
    g.second_write = w.err ? w.err.text() : "written";
    (*pc)->SetReadDeadline(nc::Clock::now() + 3s);
    std::vector<uint8_t> buf(100);
    nc::ReadFromResult r = co_await (*pc)->ReadFrom(buf);
    g.second_reply = r.err ? 0 : r.n;
    (*pc)->Close();
    co_await second.server->Close();
    co_return g;
  }());
  EXPECT_EQ(got.first_gone, "redialled");
  EXPECT_EQ(got.second_write, "written");
  EXPECT_EQ(got.second_reply, 10u);
  EXPECT_EQ(got.open_before, 1);
  EXPECT_EQ(got.open_after, 1);
}

}  // namespace
}  // namespace tarsel::transport::tuic
