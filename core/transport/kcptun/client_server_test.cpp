// The client against the server on loopback UDP: every cipher (those only this engine speaks
// included), with and without error correction and compression, and round-robin over the
// configured sessions.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <set>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/kcptun/client.h"
#include "transport/kcptun/server.h"

namespace tarsel::transport::kcptun {
namespace {

namespace asio = boost::asio;

Task<void> EchoStream(conn::ConnPtr s) {
  std::vector<uint8_t> buf(16384);
  for (;;) {
    conn::IoResult r = co_await s->Read(buf);
    if (r.n > 0) {
      conn::IoResult w = co_await s->Write({buf.data(), r.n});
      if (w.err) break;
    }
    if (r.err) break;
  }
  s->Close();
}

// A server on a loopback UDP socket whose streams echo; it records every stream it was handed.
struct LoopbackServer {
  LoopbackServer(asio::io_context& ioc, Config config)
      : server(std::move(config)),
        pc(std::make_shared<conn::UdpConn>(
            asio::ip::udp::socket(ioc, {asio::ip::address_v4::loopback(), 0}))) {
    port = pc->LocalAddr().Port();
    asio::co_spawn(
        ioc,
        [this]() -> Task<void> {
          co_await server.Serve(pc, [this](conn::ConnPtr s) {
            streams.push_back(s);
            asio::co_spawn(s->get_executor(), EchoStream(s), asio::detached);
          });
        },
        asio::detached);
  }
  DialFunc Dialer(conn::Executor ex) const {
    const uint16_t p = port;
    return [ex, p]() -> Task<Result<DialResult>> {
      asio::ip::udp::socket s(ex, {asio::ip::address_v4::loopback(), 0});
      co_return DialResult{std::make_shared<conn::UdpConn>(std::move(s)),
                           conn::Addr::Udp(asio::ip::address_v4::loopback(), p)};
    };
  }

  Server server;
  std::shared_ptr<conn::UdpConn> pc;
  uint16_t port = 0;
  std::vector<conn::ConnPtr> streams;
};

Task<Error> EchoRoundTrip(conn::ConnPtr s, size_t size) {
  std::vector<uint8_t> payload(size);
  for (size_t i = 0; i < size; ++i)
    payload[i] = static_cast<uint8_t>(i * 7 + i / 251);
  s->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
  conn::IoResult w = co_await s->Write(payload);
  if (w.err) co_return w.err;
  std::vector<uint8_t> got, buf(16384);
  while (got.size() < size) {
    conn::IoResult r = co_await s->Read(buf);
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err) co_return r.err;
  }
  if (got != payload) co_return Error::New("echo differs");
  co_return Error{};
}

struct CipherCase {
  const char* crypt;
  bool nocomp;
  int datashard;
  int parityshard;
};

class KcptunLoopback : public ::testing::TestWithParam<CipherCase> {};

TEST_P(KcptunLoopback, EchoesThroughOwnServer) {
  const CipherCase& c = GetParam();
  Config config;
  config.Key = "loopback-key";
  config.Crypt = c.crypt;
  config.NoComp = c.nocomp;
  config.DataShard = c.datashard;
  config.ParityShard = c.parityshard;
  asio::io_context ioc;
  LoopbackServer server(ioc, config);
  auto client = std::make_shared<Client>(config);
  Error err;
  conn::RunTask(ioc, [&]() -> Task<void> {
    Result<conn::ConnPtr> s = co_await client->OpenStream(server.Dialer(ioc.get_executor()));
    if (!s) {
      err = s.error();
    } else {
      err = co_await EchoRoundTrip(*s, 200000);
      (*s)->Close();
    }
    client->Close();
    server.pc->Close();
  }());
  EXPECT_FALSE(err) << err.text();
}

const CipherCase kCipherCases[] = {
    {"aes", false, 10, 3},       {"null", false, 10, 3},   {"aes-128-gcm", false, 10, 3},
    {"aes-128-gcm", true, 0, 0}, {"salsa20", true, 10, 3}, {"none", false, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Ciphers, KcptunLoopback, ::testing::ValuesIn(kCipherCases),
                         [](const ::testing::TestParamInfo<CipherCase>& info) {
                           std::string n = std::string(info.param.crypt) +
                                           (info.param.nocomp ? "_nocomp" : "_comp") +
                                           (info.param.datashard ? "_fec" : "_nofec");
                           for (char& ch : n) {
                             if (ch == '-') ch = '_';
                           }
                           return n;
                         });

TEST(KcptunClient, SessionsAreUsedRoundRobin) {
  Config config;
  config.Key = "round-robin";
  config.Conn = 3;
  asio::io_context ioc;
  LoopbackServer server(ioc, config);
  auto client = std::make_shared<Client>(config);
  std::vector<std::string> carriers;
  conn::RunTask(ioc, [&]() -> Task<void> {
    std::vector<conn::ConnPtr> opened;
    for (int i = 0; i < 6; ++i) {
      Result<conn::ConnPtr> s = co_await client->OpenStream(server.Dialer(ioc.get_executor()));
      if (!s) break;
      // The first byte makes the server see the stream.
      if (co_await EchoRoundTrip(*s, 1)) break;
      opened.push_back(*s);
    }
    for (const conn::ConnPtr& s : server.streams)
      carriers.push_back(s->RemoteAddr().String());
    for (auto& s : opened)
      s->Close();
    client->Close();
    server.pc->Close();
  }());
  ASSERT_EQ(carriers.size(), 6u);
  // Slots 0, 1, 2, 0, 1, 2: three sessions, each from its own socket.
  EXPECT_EQ(std::set<std::string>(carriers.begin(), carriers.end()).size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(carriers[i], carriers[i + 3]) << i;
}

TEST(KcptunClient, ExpiredSessionIsReplacedAndScavenged) {
  Config config;
  config.Key = "expiry";
  config.AutoExpire = 1;
  config.ScavengeTTL = 1;
  asio::io_context ioc;
  LoopbackServer server(ioc, config);
  auto client = std::make_shared<Client>(config);
  Error err;
  bool first_closed = false;
  conn::RunTask(ioc, [&]() -> Task<void> {
    Result<conn::ConnPtr> a = co_await client->OpenStream(server.Dialer(ioc.get_executor()));
    if (!a) co_return;
    err = co_await EchoRoundTrip(*a, 10);
    asio::steady_timer wait(ioc);
    wait.expires_after(std::chrono::milliseconds(1200));
    co_await wait.async_wait(asio::use_awaitable);
    // Past its expiry the slot gets a new session; the old one still serves its stream.
    Result<conn::ConnPtr> b = co_await client->OpenStream(server.Dialer(ioc.get_executor()));
    if (!b) co_return;
    if (!err) err = co_await EchoRoundTrip(*b, 10);
    if (!err) err = co_await EchoRoundTrip(*a, 10);
    // One second later (TTL) the scavenger closes the old session: its stream fails.
    wait.expires_after(std::chrono::milliseconds(1500));
    co_await wait.async_wait(asio::use_awaitable);
    first_closed = static_cast<bool>(co_await EchoRoundTrip(*a, 10));
    (*a)->Close();
    (*b)->Close();
    client->Close();
    server.pc->Close();
  }());
  EXPECT_FALSE(err) << err.text();
  ASSERT_EQ(server.streams.size(), 2u);
  EXPECT_NE(server.streams[0]->RemoteAddr().String(), server.streams[1]->RemoteAddr().String());
  EXPECT_TRUE(first_closed);
}

// Closing the client ends the sessions it opened, not only its scavenger: a stream
// that echoed before fails after, and no new stream opens.
TEST(KcptunClient, CloseEndsTheOpenSessions) {
  Config config;
  config.Key = "closing";
  asio::io_context ioc;
  LoopbackServer server(ioc, config);
  auto client = std::make_shared<Client>(config);
  Error before, after;
  std::string reopened;
  conn::RunTask(ioc, [&]() -> Task<void> {
    Result<conn::ConnPtr> s = co_await client->OpenStream(server.Dialer(ioc.get_executor()));
    if (!s) {
      before = s.error();
      co_return;
    }
    before = co_await EchoRoundTrip(*s, 100);
    client->Close();
    after = co_await EchoRoundTrip(*s, 100);
    Result<conn::ConnPtr> again = co_await client->OpenStream(server.Dialer(ioc.get_executor()));
    reopened = again ? "opened" : again.error().text();
    (*s)->Close();
    server.pc->Close();
  }());
  EXPECT_FALSE(before) << before.text();
  EXPECT_TRUE(after);
  EXPECT_EQ(reopened, "kcptun: client closed");
}

int TypeOfService(conn::UdpConn& pc) {
  boost::asio::detail::socket_option::integer<IPPROTO_IP, IP_TOS> tos;
  pc.socket().get_option(tos);
  return tos.value();
}

// "dscp" marks the datagrams of both ends' sockets; "ratelimit" (bytes per second) paces what
// each end sends: 64 KiB each way at 256 kB/s cannot echo in under a fifth of a second, where
// loopback needs a few milliseconds.
TEST(KcptunClientServer, DscpMarksTheSocketsAndRateLimitPacesTheSending) {
  Config config;
  config.Key = "marked";
  config.NoComp = true;
  config.DSCP = 46;
  config.RateLimit = 256'000;
  asio::io_context ioc;
  LoopbackServer server(ioc, config);
  auto client = std::make_shared<Client>(config);
  std::shared_ptr<conn::UdpConn> client_pc;
  const uint16_t port = server.port;
  DialFunc dial = [&ioc, &client_pc, port]() -> Task<Result<DialResult>> {
    client_pc = std::make_shared<conn::UdpConn>(
        asio::ip::udp::socket(ioc, {asio::ip::address_v4::loopback(), 0}));
    co_return DialResult{client_pc, conn::Addr::Udp(asio::ip::address_v4::loopback(), port)};
  };
  Error err;
  std::chrono::steady_clock::duration took{};
  int client_tos = -1, server_tos = -1;
  conn::RunTask(ioc, [&]() -> Task<void> {
    Result<conn::ConnPtr> s = co_await client->OpenStream(dial);
    if (!s) {
      err = s.error();
      co_return;
    }
    const auto start = std::chrono::steady_clock::now();
    err = co_await EchoRoundTrip(*s, 64 * 1024);
    took = std::chrono::steady_clock::now() - start;
    if (client_pc) client_tos = TypeOfService(*client_pc);
    server_tos = TypeOfService(*server.pc);
    (*s)->Close();
    client->Close();
    server.pc->Close();
  }());
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(client_tos, 46 << 2);
  EXPECT_EQ(server_tos, 46 << 2);
  EXPECT_GE(took, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace tarsel::transport::kcptun
