#include "common/net/deadline/pipe.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <string>

#include "common/net/conn/run_for_test.h"

namespace tarsel::common::net::deadline {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using conn::IoResult;
using conn::RunTask;
using conn::Task;

TEST(Pipe, TenBytesAreTakenByReadsOfFourFourAndTwo) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ends1 = Pipe(co_await asio::this_coro::executor);
    auto a = ends1.first;
    auto b = ends1.second;
    size_t written = 0;
    asio::co_spawn(
        a->get_executor(),
        [&, a = a]() -> Task<void> {
          const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
          written = (co_await a->Write(data)).n;
        },
        asio::detached);
    std::vector<size_t> sizes;
    uint8_t buf[4];
    for (int i = 0; i < 3; ++i) {
      IoResult r = co_await b->Read(buf);
      EXPECT_FALSE(r.err);
      sizes.push_back(r.n);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 2}));
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(buf[1], 9);
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    EXPECT_EQ(written, 10u);
  }());
}

TEST(Pipe, CloseAndDeadlines) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ends2 = Pipe(co_await asio::this_coro::executor);
    auto a = ends2.first;
    auto b = ends2.second;
    uint8_t buf[4];
    // A write deadline passing during a partial write reports what was handed over.
    asio::co_spawn(
        b->get_executor(),
        [b = b]() -> Task<void> {
          uint8_t three[3];
          co_await b->Read(three);
        },
        asio::detached);
    EXPECT_FALSE(a->SetWriteDeadline(conn::Clock::now() + 20ms));
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    IoResult w = co_await a->Write(data);
    EXPECT_EQ(w.n, 3u);
    EXPECT_TRUE(Is(w.err, conn::kTimeout));
    EXPECT_EQ(w.err.text(), "write pipe: i/o timeout");

    EXPECT_FALSE(b->SetReadDeadline(conn::Clock::now() - 1ms));
    IoResult r = co_await b->Read(buf);
    EXPECT_EQ(r.err.text(), "read pipe: i/o timeout");
    EXPECT_FALSE(b->SetReadDeadline(conn::kNoDeadline));

    EXPECT_FALSE(a->Close());
    EXPECT_FALSE(a->Close());
    r = co_await b->Read(buf);
    EXPECT_EQ(r.err, conn::kEOF);
    r = co_await a->Read(buf);
    EXPECT_EQ(r.err, conn::kClosedPipe);
    EXPECT_EQ((co_await b->Write(data)).err, conn::kClosedPipe);
    EXPECT_EQ(b->SetDeadline(conn::kNoDeadline), conn::kClosedPipe);
  }());
}

}  // namespace
}  // namespace tarsel::common::net::deadline
