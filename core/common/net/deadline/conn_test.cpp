#include "common/net/deadline/conn.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <string>

#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"

namespace tarsel::common::net::deadline {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using conn::IoResult;
using conn::RunTask;
using conn::Task;
using conn::Text;

// The inner connection is one end of a pipe whose own deadlines are never set, so only the
// wrapper can end a waiting read.
TEST(DeadlineConn, TimedOutReadKeepsTheLateBytesForTheNextRead) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ends1 = Pipe(co_await asio::this_coro::executor);
    auto a = ends1.first;
    auto b = ends1.second;
    auto wrapped = NewConn(b);
    EXPECT_TRUE(wrapped->ReaderReplaceable());
    EXPECT_FALSE(wrapped->SetReadDeadline(conn::Clock::now() + 20ms));
    uint8_t buf[3];
    IoResult r = co_await wrapped->Read(buf);
    EXPECT_EQ(r.n, 0u);
    EXPECT_EQ(r.err, conn::kTimeout);
    EXPECT_EQ(r.err.text(), "i/o timeout");
    EXPECT_FALSE(wrapped->ReaderReplaceable());  // the background read is still waiting

    // The pipe's write returns only once every byte was read, so it runs on its own.
    asio::co_spawn(
        a->get_executor(),
        [a = a]() -> Task<void> {
          const uint8_t late[5] = {'h', 'e', 'l', 'l', 'o'};
          co_await a->Write(late);
        },
        asio::detached);
    EXPECT_FALSE(wrapped->SetReadDeadline(conn::kNoDeadline));
    r = co_await wrapped->Read(buf);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(Text({buf, r.n}), "hel");
    r = co_await wrapped->Read(buf);
    EXPECT_EQ(Text({buf, r.n}), "lo");
    EXPECT_TRUE(wrapped->ReaderReplaceable());
  }());
}

TEST(DeadlineConn, PastDeadlineFailsAtOnceAndZeroTimeRestoresReads) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ends2 = Pipe(co_await asio::this_coro::executor);
    auto a = ends2.first;
    auto b = ends2.second;
    auto wrapped = NewConn(b);
    EXPECT_FALSE(wrapped->SetReadDeadline(conn::Clock::now() - 1s));
    uint8_t buf[8];
    EXPECT_EQ((co_await wrapped->Read(buf)).err, conn::kTimeout);
    EXPECT_FALSE(wrapped->SetReadDeadline(conn::kNoDeadline));
    asio::co_spawn(
        a->get_executor(),
        [a = a]() -> Task<void> {
          const uint8_t one[1] = {7};
          co_await a->Write(one);
        },
        asio::detached);
    IoResult r = co_await wrapped->Read(buf);
    EXPECT_EQ(r.n, 1u);
    EXPECT_EQ(buf[0], 7);
    EXPECT_TRUE(IsConn(wrapped.get()));
    EXPECT_FALSE(IsConn(b.get()));
    EXPECT_TRUE(IsPipe(b.get()));
  }());
}

}  // namespace
}  // namespace tarsel::common::net::deadline
