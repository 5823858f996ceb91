#include "common/net/relay.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <string>

#include "common/net/buffered_conn.h"
#include "common/net/conn/run_for_test.h"

namespace tarsel::common::net {
namespace {
namespace asio = boost::asio;
using conn::Bytes;
using conn::IoResult;
using conn::RunTask;
using conn::Task;

conn::Task<std::string> ReadAll(conn::Conn& c) {
  std::string got;
  uint8_t buf[8192];
  for (;;) {
    IoResult r = co_await c.Read(buf);
    got.append(buf, buf + r.n);
    if (r.err) {
      EXPECT_EQ(r.err, conn::kEOF) << r.err.text();
      co_return got;
    }
  }
}

// client <-> [left | relay | right] <-> server. The client sends a request and shuts its write
// side; the server reads to the end, then answers with a long reply. The whole reply must
// still reach the client, and then both relayed connections are closed.
TEST(Relay, KeepsHalfCloseBothWays) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto pair1 = co_await conn::TcpPair();
    auto client = pair1.first;
    auto left = pair1.second;
    auto pair2 = co_await conn::TcpPair();
    auto right = pair2.first;
    auto server = pair2.second;
    // Bytes the left side already holds go first, through the buffered layer.
    auto buffered = NewBufferedConn(left);
    co_await client->Write(Bytes("GET"));
    PeekResult peeked = co_await buffered->Peek(3);
    EXPECT_EQ(std::string(peeked.bytes.begin(), peeked.bytes.end()), "GET");

    bool relay_done = false;
    asio::co_spawn(
        left->get_executor(),
        [&, b = buffered, r = right]() -> Task<void> {
          co_await Relay(b, r);
          relay_done = true;
        },
        asio::detached);

    co_await client->Write(Bytes(" /x"));
    EXPECT_FALSE(client->CloseWrite());
    std::string request = co_await ReadAll(*server);
    EXPECT_EQ(request, "GET /x");
    std::string reply(300000, 'r');
    IoResult w = co_await server->Write(Bytes(reply));
    EXPECT_FALSE(w.err);
    EXPECT_FALSE(server->Close());
    std::string got = co_await ReadAll(*client);
    EXPECT_EQ(got.size(), reply.size());
    auto ex = co_await asio::this_coro::executor;
    while (!relay_done)
      co_await asio::post(ex, asio::use_awaitable);
    EXPECT_TRUE(Is(left->Close(), conn::kClosed));  // the relay closed both sides
    EXPECT_TRUE(Is(right->Close(), conn::kClosed));
  }());
}

}  // namespace
}  // namespace tarsel::common::net
