// Read deadlines on a tunnel: our client half against our server half over a loopback TCP pair.
// The tunnel sets a read deadline to "now" to stop a waiting peek and then clears it; the call
// must live on and no byte may be lost or reordered around a read the deadline ended.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "component/http2/session.h"
#include "transport/gun/client.h"
#include "transport/gun/server.h"

namespace tarsel::transport::gun {
namespace {
namespace asio = boost::asio;
namespace nc = common::net::conn;
using common::net::conn::Task;
using std::chrono::milliseconds;

// Byte i of what the server sends.
uint8_t ByteAt(size_t i) {
  return static_cast<uint8_t>((i * 2654435761u) >> 11);
}

Task<void> Pause(milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// The server half: waits for one request byte, then sends `total` distinct bytes in messages
// of varied sizes with pauses, so that the client's short deadlines end many reads.
Task<void> SendPattern(std::shared_ptr<Conn> conn, size_t total) {
  uint8_t go = 0;
  auto r = co_await conn->Read({&go, 1});
  if (r.err) co_return;
  std::vector<uint8_t> message;
  size_t at = 0;
  for (size_t round = 0; at < total; ++round) {
    const size_t n = std::min<size_t>(total - at, 1 + (round * 7919) % 40000);
    message.resize(n);
    for (size_t i = 0; i < n; ++i)
      message[i] = ByteAt(at + i);
    auto w = co_await conn->Write(message);
    if (w.err) co_return;
    at += n;
    if (round % 8 == 0) co_await Pause(milliseconds(3));
  }
  // The call ends when the client closes it.
  std::vector<uint8_t> rest(16);
  while (!(co_await conn->Read(rest)).err) {
  }
}

struct Tunnel {
  std::shared_ptr<component::http2::Session> server;
  std::shared_ptr<Transport> transport;
  std::shared_ptr<Conn> client;
};

Task<void> ServeSession(std::shared_ptr<component::http2::Session> session) {
  co_await session->Serve();
}

Task<Tunnel> Open(size_t total) {
  auto tcp = co_await nc::TcpPair();
  auto handler = NewServerHandler(
      "GunService", [total](std::shared_ptr<Conn> conn) { return SendPattern(conn, total); });
  auto server = component::http2::Session::Server(tcp.second, handler);
  EXPECT_TRUE(server.ok());
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, ServeSession(*server), asio::detached);
  nc::ConnPtr client_side = tcp.first;
  DialFunc dial = [client_side]() -> Task<Result<DialedConn>> {
    co_return DialedConn{client_side, "", false};
  };
  Config config;
  config.Host = "tunnel.test";
  auto transport = std::make_shared<Transport>(dial, config);
  auto client = transport->Dial(ex);
  co_return Tunnel{*server, transport, client};
}

TEST(GunConnDeadline, ReadEndedByItsDeadlineLeavesTheCallUsable) {
  asio::io_context ioc;
  nc::RunTask(ioc, [&]() -> Task<void> {
    auto tunnel = co_await Open(5000);
    EXPECT_FALSE(co_await tunnel.client->Init());
    std::vector<uint8_t> buf(8192);
    // Nothing comes before the request: the read ends at its deadline, the call stays.
    tunnel.client->SetReadDeadline(nc::Clock::now() + milliseconds(50));
    auto timed_out = co_await tunnel.client->Read(buf);
    EXPECT_EQ(timed_out.n, 0u);
    EXPECT_TRUE(Is(timed_out.err, nc::kTimeout)) << timed_out.err.text();
    // Still passed: the next read fails the same way without waiting.
    auto again = co_await tunnel.client->Read(buf);
    EXPECT_TRUE(Is(again.err, nc::kTimeout)) << again.err.text();
    // The tunnel's way to stop a peek: "now", then cleared at once.
    tunnel.client->SetReadDeadline(nc::Clock::now());
    tunnel.client->SetReadDeadline(nc::kNoDeadline);
    co_await Pause(milliseconds(20));
    auto w = co_await tunnel.client->Write(nc::Bytes("g"));
    EXPECT_FALSE(w.err) << w.err.text();
    size_t got = 0;
    bool same = true;
    while (got < 5000) {
      auto r = co_await tunnel.client->Read(buf);
      for (size_t i = 0; i < r.n; ++i)
        same = same && buf[i] == ByteAt(got + i);
      got += r.n;
      if (r.err) {
        ADD_FAILURE() << r.err.text();
        break;
      }
    }
    EXPECT_EQ(got, 5000u);
    EXPECT_TRUE(same);
    tunnel.client->Close();
    tunnel.server->Close();
  }());
}

// Many reads that a 1 ms deadline ends while messages of distinct bytes flow: the bytes come
// out whole and in order, byte for byte.
TEST(GunConnDeadline, BytesSurviveReadsEndedByDeadlines) {
  constexpr size_t kTotal = 3 << 20;
  asio::io_context ioc;
  nc::RunTask(ioc, [&]() -> Task<void> {
    auto tunnel = co_await Open(kTotal);
    auto w = co_await tunnel.client->Write(nc::Bytes("g"));
    EXPECT_FALSE(w.err) << w.err.text();
    std::vector<uint8_t> buf(5000);
    size_t got = 0;
    size_t timeouts = 0;
    size_t first_wrong = SIZE_MAX;
    while (got < kTotal) {
      tunnel.client->SetReadDeadline(nc::Clock::now() + milliseconds(1));
      auto r = co_await tunnel.client->Read(buf);
      for (size_t i = 0; i < r.n && first_wrong == SIZE_MAX; ++i)
        if (buf[i] != ByteAt(got + i)) first_wrong = got + i;
      got += r.n;
      if (Is(r.err, nc::kTimeout)) {
        ++timeouts;
        continue;
      }
      if (r.err) {
        ADD_FAILURE() << r.err.text() << " after " << got;
        break;
      }
    }
    EXPECT_EQ(got, kTotal);
    EXPECT_EQ(first_wrong, SIZE_MAX) << "first wrong byte at " << first_wrong;
    // The pauses of the sender make deadlines end reads; otherwise this proves nothing.
    EXPECT_GT(timeouts, 0u);
    tunnel.client->Close();
    tunnel.server->Close();
  }());
}

}  // namespace
}  // namespace tarsel::transport::gun
