#include "common/net/relay.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <string>

#include <sys/ioctl.h>

#include "common/net/buffered_conn.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/splice_pipe_pool.h"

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

// The process's open descriptors, without the pipes the splice pool keeps for reuse.
long DescriptorsInUse() {
  long n = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  return n - 2 * static_cast<long>(conn::SplicePipePool::Default().Idle());
}

conn::Task<void> ReadExactly(conn::Conn& c, size_t size) {
  std::vector<uint8_t> buf(65536);
  size_t got = 0;
  while (got < size) {
    IoResult r = co_await c.Read(std::span(buf).first(std::min(buf.size(), size - got)));
    got += r.n;
    if (r.err) break;
  }
  EXPECT_EQ(got, size);
}

// client <-> [left | relay | right] <-> server, with the relay running in the background.
struct Relayed {
  std::shared_ptr<conn::TcpConn> client, left, right, server;
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

conn::Task<Relayed> StartRelay() {
  Relayed r;
  std::tie(r.client, r.left) = co_await conn::TcpPair();
  std::tie(r.right, r.server) = co_await conn::TcpPair();
  asio::co_spawn(
      r.left->get_executor(),
      [l = r.left, rt = r.right, done = r.done]() -> Task<void> {
        co_await Relay(l, rt);
        *done = true;
      },
      asio::detached);
  co_return r;
}

// Sends `size` bytes each way through the relay.
conn::Task<void> Exchange(Relayed& r, size_t size) {
  const std::string data(size, 'x');
  EXPECT_FALSE((co_await r.client->Write(Bytes(data))).err);
  co_await ReadExactly(*r.server, size);
  EXPECT_FALSE((co_await r.server->Write(Bytes(data))).err);
  co_await ReadExactly(*r.client, size);
}

conn::Task<void> WaitDone(const Relayed& r) {
  auto ex = co_await asio::this_coro::executor;
  while (!*r.done)
    co_await asio::post(ex, asio::use_awaitable);
}

// Splicing takes a pipe only while bytes flow: an idle relayed connection holds at most one
// pipe (2 descriptors) beside its two sockets, and connections made and ended one after another,
// also ones whose destination resets while bytes are on their way, leave no descriptor behind.
// Pipes kept for reuse are empty.
TEST(Relay, HoldsFewDescriptorsWhileIdleAndLeaksNone) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    {
      // The first sockets also open the event loop's own descriptors.
      Relayed warm_up = co_await StartRelay();
      warm_up.client->Close();
      warm_up.server->Close();
      co_await WaitDone(warm_up);
    }
    const long base = DescriptorsInUse();
    constexpr int kOpen = 8;
    std::vector<Relayed> open;
    for (int i = 0; i < kOpen; ++i) {
      open.push_back(co_await StartRelay());
      co_await Exchange(open.back(), 256 << 10);
    }
    // Per connection: the relay's two sockets, the test's two ends, and what the relay holds.
    const long per_connection = (DescriptorsInUse() - base) / kOpen;
    EXPECT_LE(per_connection, 4 + 2);
    for (auto& r : open) {
      r.client->Close();
      r.server->Close();
      co_await WaitDone(r);
    }
    open.clear();
    EXPECT_EQ(DescriptorsInUse(), base);

    for (int i = 0; i < 100; ++i) {
      Relayed r = co_await StartRelay();
      co_await Exchange(r, 16 << 10);
      if (i % 10 == 0) {
        // The destination resets while the client is still sending: the relay's write fails
        // with bytes in its pipe.
        r.server->socket().set_option(asio::socket_base::linger(true, 0));
        const std::string more(4 << 20, 'y');
        asio::co_spawn(
            r.client->get_executor(),
            [c = r.client, more]() -> Task<void> { (void)co_await c->Write(Bytes(more)); },
            asio::detached);
        co_await ReadExactly(*r.server, 1 << 20);
      }
      r.client->Close();
      r.server->Close();
      co_await WaitDone(r);
    }
    EXPECT_EQ(DescriptorsInUse(), base);
    EXPECT_LE(conn::SplicePipePool::Default().Idle(), static_cast<size_t>(2 * kOpen));

    std::vector<conn::SplicePipe> kept;
    while (conn::SplicePipePool::Default().Idle() > 0)
      kept.push_back(*conn::SplicePipePool::Default().Acquire());
    for (const auto& p : kept) {
      int queued = -1;
      EXPECT_EQ(ioctl(p.read_fd, FIONREAD, &queued), 0);
      EXPECT_EQ(queued, 0) << "a pipe kept for reuse holds bytes";
      conn::SplicePipePool::Default().Release(p);
    }
  }());
}

}  // namespace
}  // namespace tarsel::common::net
