// The version 4 client against the TUIC server (version 4 and 5 on one port) over loopback
// QUIC: streams relay after the server's Response, with and without fast open; a wrong token
// ends the connection; a native packet over the relay size fails and is not fragmented, one
// that fits crosses both ways in either relay mode.
#include "transport/tuic/client/client_v4.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/tuic/server/tuic_server_for_test.h"

namespace tarsel::transport::tuic {
namespace {

using namespace std::chrono_literals;
using namespace testing;

DialFunc DialV4To(uint16_t port) {
  return [port](nc::Executor ex) -> nc::Task<Result<std::shared_ptr<quic::QuicConn>>> {
    co_return co_await quic::QuicConn::Dial(
        TuicTestSocket(ex), nc::Addr::Udp(asio::ip::address_v4::loopback(), port),
        TuicTestQuicConfig(), TuicTestClientTls(), nc::Clock::now() + 10s);
  };
}

nc::Task<std::string> ExchangeV4(nc::Conn& c, const std::string& text) {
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

TEST(TuicClientV4, StreamsRelayAndAWrongTokenEndsTheConnection) {
  asio::io_context ioc;
  TuicSeen seen;
  struct Case {
    std::string token;
    bool fast_open;
    std::string want;
  };
  const Case cases[] = {
      {kTestToken, false, "hello v4"},
      {kTestToken, true, "hello v4"},
      {"wrong", false,
       "dial: QUIC connection closed (by peer, code 0xfffffff1: AuthenticationFailed)"},
  };
  for (const Case& c : cases) {
    std::string got = nc::RunTask(ioc, [&]() -> nc::Task<std::string> {
      TestServer t = co_await StartTuicServer(seen, 2s);
      auto option = std::make_shared<ClientOptionV4>();
      option->Token = v4::GenTKN(c.token);
      option->FastOpen = c.fast_open;
      option->RequestTimeout = 3s;
      auto client =
          std::make_shared<ClientV4>(option, false, DialV4To(t.port), asio::make_strand(ioc));
      constant::Metadata target;
      target.Host = "example.com";
      target.DstPort = 80;
      Result<nc::ConnPtr> conn = co_await client->DialContext(target);
      std::string out;
      if (conn) {
        out = co_await ExchangeV4(**conn, "hello v4");
        (*conn)->Close();
      } else {
        out = "dial: " + conn.error().text();
      }
      client->Close();
      co_await t.server->Close();
      co_return out;
    }());
    EXPECT_EQ(got, c.want) << c.token << " fast open " << c.fast_open;
  }
  EXPECT_EQ(seen.tcp_targets, (std::vector<std::string>{"example.com:80", "example.com:80"}));
}

TEST(TuicClientV4, UdpPacketsAreNeverFragmented) {
  for (auto mode : {v5::UdpRelayMode::kNative, v5::UdpRelayMode::kQuic}) {
    asio::io_context ioc;
    TuicSeen seen;
    struct Got {
      std::string too_large;
      size_t answer = 0;
    } got = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
      Got g;
      TestServer t = co_await StartTuicServer(seen, 2s, 400);
      auto option = std::make_shared<ClientOptionV4>();
      option->Token = v4::GenTKN(kTestToken);
      option->UdpRelayMode = mode;
      option->MaxUdpRelayPacketSize = 1000;
      auto client =
          std::make_shared<ClientV4>(option, true, DialV4To(t.port), asio::make_strand(ioc));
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

// Streams are counted per connection: an association of a replaced connection released late
// gives its count back to that connection, not to the one that replaced it.
TEST(TuicClientV4, ALateReleaseOfAReplacedConnectionKeepsTheNewCount) {
  asio::io_context ioc;
  TuicSeen seen_first;
  TuicSeen seen_second;
  struct Got {
    int dials = 0;
    int64_t open_before = 0;
    int64_t open_after = 0;
    size_t reply = 0;
  } got = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    TestServer first = co_await StartTuicServer(seen_first, 2s, 10);
    TestServer second = co_await StartTuicServer(seen_second, 2s, 10);
    DialFunc dial = [&g, &first, &second](
                        nc::Executor ex) -> nc::Task<Result<std::shared_ptr<quic::QuicConn>>> {
      const uint16_t port = g.dials++ == 0 ? first.port : second.port;
      co_return co_await DialV4To(port)(std::move(ex));
    };
    auto option = std::make_shared<ClientOptionV4>();
    option->Token = v4::GenTKN(kTestToken);
    auto client = std::make_shared<ClientV4>(option, true, dial, asio::make_strand(ioc));
    Result<nc::PacketConnPtr> old_association = co_await client->ListenPacket();
    if (!old_association) throw std::runtime_error(old_association.error().text());
    (*old_association)->Close();
    asio::co_spawn(ioc, first.server->Close(), asio::detached);
    co_await nc::Waiters().Wait(nc::Clock::now() + 300ms);
    Result<nc::PacketConnPtr> pc = co_await client->ListenPacket();
    if (!pc) throw std::runtime_error(pc.error().text());
    g.open_before = client->OpenStreams();
    co_await nc::Waiters().Wait(nc::Clock::now() + ClientV4::kReleaseDelay + 500ms);
    g.open_after = client->OpenStreams();
    const std::vector<uint8_t> query(20, 'd');
    (void)co_await (*pc)->WriteTo(query, nc::Addr::Udp(asio::ip::make_address("192.0.2.53"), 53));
    (*pc)->SetReadDeadline(nc::Clock::now() + 3s);
    std::vector<uint8_t> buf(100);
    nc::ReadFromResult r = co_await (*pc)->ReadFrom(buf);
    g.reply = r.err ? 0 : r.n;
    (*pc)->Close();
    client->Close();
    co_await second.server->Close();
    co_return g;
  }());
  EXPECT_EQ(got.dials, 2);
  EXPECT_EQ(got.open_before, 1);
  EXPECT_EQ(got.open_after, 1);
  EXPECT_EQ(got.reply, 10u);
}

}  // namespace
}  // namespace tarsel::transport::tuic
