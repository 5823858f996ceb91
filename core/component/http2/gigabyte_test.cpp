// 1 GiB each way at once on one HTTP/2 stream between our client and our server, each on a
// thread of its own. It takes tens of seconds in a debug build, so it runs only with the slow
// tests (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/http2/session.h"

namespace tarsel::component::http2 {
namespace {
namespace asio = boost::asio;
using common::net::conn::kEOF;

// A whole multiple of kChunk, 1024 chunks of 1 MiB, so Send has no short last chunk to handle.
constexpr uint64_t kTotal = 1ull << 30;
constexpr size_t kChunk = 1 << 20;

// Byte i of the stream, cheap to make and to check.
uint8_t PatternAt(uint64_t i) {
  // For i below 2^30 the product stays below 2^62 and cannot wrap; the byte is its bits 13 to 20.
  // For i = 1 that gives 187.
  return static_cast<uint8_t>((i * 2654435761u) >> 13);
}

// Writes each piece back before it reads the next. Bytes that come together with an error are
// still echoed, and returning ends the response.
Task<void> Echo(ServerRequest& request, ResponseWriter& response) {
  std::vector<uint8_t> chunk(kChunk);
  for (;;) {
    auto r = co_await request.body->Read(chunk);
    if (r.n > 0) {
      auto w = co_await response.Write({chunk.data(), r.n});
      if (w.err) co_return;
    }
    if (r.err) co_return;
  }
}

Task<void> ServeOne(asio::ip::tcp::acceptor* acceptor) {
  auto accepted = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
  auto conn = std::make_shared<common::net::conn::TcpConn>(std::move(std::get<1>(accepted)));
  auto session = Session::Server(conn, Echo);
  co_await (*session)->Serve();
}

Task<void> Send(StreamPtr stream) {
  std::vector<uint8_t> chunk(kChunk);
  for (uint64_t at = 0; at < kTotal; at += kChunk) {
    for (size_t i = 0; i < kChunk; ++i)
      chunk[i] = PatternAt(at + i);
    auto w = co_await stream->Write(chunk);
    if (w.err) {
      ADD_FAILURE() << w.err.text();
      co_return;
    }
  }
  // Ends the request body: Echo then meets the end and returns, which ends the response that
  // Receive is reading.
  co_await stream->CloseWrite();
}

Task<uint64_t> Receive(uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  auto tcp = co_await common::net::conn::DialTcp({asio::ip::address_v4::loopback(), port});
  auto session = Session::Client(*tcp);
  ClientRequest request;
  request.method = "POST";
  request.authority = "bulk.test";
  request.path = "/";
  request.has_body = true;
  auto stream = co_await (*session)->Open(request);
  // Sending runs beside the reading below. Echo does not read while its own write waits, so
  // sending everything first could fill the windows and stall both ends.
  asio::co_spawn(ex, Send(*stream), asio::detached);
  std::vector<uint8_t> chunk(kChunk);
  uint64_t got = 0;
  for (;;) {
    auto r = co_await (*stream)->Read(chunk);
    for (size_t i = 0; i < r.n; ++i) {
      // Compared by offset in the whole stream, so the pieces may arrive in any size.
      if (chunk[i] != PatternAt(got + i)) {
        ADD_FAILURE() << "byte " << got + i << " differs";
        co_return got;
      }
    }
    got += r.n;
    // The regular end comes as an error too; a stream cut short shows in the count the test
    // compares with kTotal.
    if (r.err) break;
  }
  (*session)->Close();
  co_return got;
}

TEST(Http2Bulk, DISABLED_GigabyteEachWayAtOnceOnOneStream) {
  asio::io_context server_ioc;
  // Port 0 lets the system pick a free one. The acceptor listens before either side runs, so the
  // client cannot dial too early.
  asio::ip::tcp::acceptor acceptor(server_ioc, {asio::ip::address_v4::loopback(), 0});
  uint16_t port = acceptor.local_endpoint().port();
  asio::co_spawn(server_ioc, ServeOne(&acceptor), asio::detached);
  std::thread server([&] { server_ioc.run(); });
  asio::io_context client_ioc;
  auto start = std::chrono::steady_clock::now();
  uint64_t got = common::net::conn::RunTask(client_ioc, Receive(port));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Ends the server's loop even if its session is still waiting, so that join returns.
  server_ioc.stop();
  server.join();
  EXPECT_EQ(got, kTotal);
  std::printf("1 GiB each way at once: %.1f s, %.0f MiB/s each way\n", seconds,
              static_cast<double>(got) / (1 << 20) / seconds);
}

}  // namespace
}  // namespace tarsel::component::http2
