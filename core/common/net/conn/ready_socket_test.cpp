#include "common/net/conn/ready_socket.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"

namespace tarsel::common::net::conn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string Prefix(const std::vector<uint8_t>& v, size_t n) {
  return std::string(v.begin(), v.begin() + static_cast<ptrdiff_t>(n));
}

// Pieces go out in order in one stream, a read fills its buffers in order, and a write larger
// than the socket takes at once waits for room and still arrives whole.
TEST(ReadySocket, GathersAndScattersInOrder) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto pair = co_await TcpPair();
    ReadySocket writer(*pair.first);
    ReadySocket reader(*pair.second);
    EXPECT_TRUE(writer.Ready());

    const std::string a = "first-", b = "second-", c = "third";
    const std::array<asio::const_buffer, 3> pieces = {asio::buffer(a), asio::buffer(b),
                                                      asio::buffer(c)};
    IoResult w = co_await writer.WriteAll(pieces);
    EXPECT_FALSE(w.err);
    EXPECT_EQ(w.n, a.size() + b.size() + c.size());
    // On loopback the written bytes are all there at once.
    std::vector<uint8_t> x(4), y(100);
    const std::array<asio::mutable_buffer, 2> room = {asio::buffer(x), asio::buffer(y)};
    IoResult r = co_await reader.ReadSome(room);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, w.n);
    EXPECT_EQ(Prefix(x, 4) + Prefix(y, r.n - 4), a + b + c);

    // Far more than the socket buffers hold: the writer waits, the reader drains meanwhile.
    const std::vector<uint8_t> big(8 << 20, 'z');
    size_t drained = 0;
    bool reader_failed = false;
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> Task<void> {
          std::vector<uint8_t> sink(65536);
          const std::array<asio::mutable_buffer, 1> into = {asio::buffer(sink)};
          while (drained < big.size()) {
            IoResult r = co_await reader.ReadSome(into);
            if (r.err) {
              reader_failed = true;
              co_return;
            }
            drained += r.n;
          }
        },
        asio::detached);
    const std::array<asio::const_buffer, 1> all = {asio::buffer(big)};
    w = co_await writer.WriteAll(all);
    EXPECT_FALSE(w.err);
    EXPECT_EQ(w.n, big.size());
    auto ex = co_await asio::this_coro::executor;
    while (drained < big.size() && !reader_failed)
      co_await asio::post(ex, asio::use_awaitable);
    EXPECT_EQ(drained, big.size());
  }());
}

// The end of the stream, a closed connection and a deadline: the same results as Read gives.
TEST(ReadySocket, EndsAndFailuresAsTheConnectionReportsThem) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    std::vector<uint8_t> buf(16);
    const std::array<asio::mutable_buffer, 1> room = {asio::buffer(buf)};

    auto ended = co_await TcpPair();
    EXPECT_FALSE(ended.first->CloseWrite());
    ReadySocket at_end(*ended.second);
    IoResult r = co_await at_end.ReadSome(room);
    EXPECT_TRUE(Is(r.err, kEOF)) << r.err.text();

    auto closed = co_await TcpPair();
    EXPECT_FALSE(closed.second->Close());
    ReadySocket after_close(*closed.second);
    r = co_await after_close.ReadSome(room);
    EXPECT_TRUE(Is(r.err, kClosed)) << r.err.text();

    // A deadline, even one cleared again, hands the calls to Read, which honours the next one.
    auto timed = co_await TcpPair();
    ReadySocket reader(*timed.second);
    EXPECT_FALSE(timed.second->SetReadDeadline(Clock::now() + 20ms));
    EXPECT_FALSE(reader.Ready());
    r = co_await reader.ReadSome(room);
    EXPECT_TRUE(Is(r.err, kTimeout)) << r.err.text();
  }());
}

}  // namespace
}  // namespace tarsel::common::net::conn
