#include "common/net/deadline/conn.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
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

// A deadline set while a direct read waits goes to the inner connection, which ends that read;
// from then on every deadline passes through and the wrapper stays replaceable.
TEST(DeadlineConn, DeadlineSetDuringADirectReadGoesToTheInnerConnection) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto ends = Pipe(ex);
    auto a = ends.first;
    auto b = ends.second;
    auto wrapped = NewConn(b);
    auto first = std::make_shared<std::optional<IoResult>>();
    asio::co_spawn(
        ex,
        [wrapped, first]() -> Task<void> {
          uint8_t buf[4];
          IoResult r = co_await wrapped->Read(buf);
          *first = r;
        },
        asio::detached);
    co_await asio::post(ex, asio::use_awaitable);  // the read starts and waits on the pipe
    EXPECT_FALSE(*first);

    EXPECT_FALSE(wrapped->SetReadDeadline(conn::Clock::now() - 1s));
    for (int turn = 0; turn < 100 && !*first; ++turn)
      co_await asio::post(ex, asio::use_awaitable);
    if (!*first) {
      ADD_FAILURE() << "the waiting read was not ended by the deadline";
      b->Close();  // ends it, so that the test finishes
      co_return;
    }
    EXPECT_TRUE(Is((*first)->err, conn::kTimeout)) << (*first)->err.text();
    EXPECT_TRUE(wrapped->ReaderReplaceable());

    // Cleared on the inner pipe too, or the next read would time out there.
    EXPECT_FALSE(wrapped->SetReadDeadline(conn::kNoDeadline));
    asio::co_spawn(
        ex,
        [a = a]() -> Task<void> {
          const uint8_t one[1] = {9};
          co_await a->Write(one);
        },
        asio::detached);
    uint8_t buf[4];
    IoResult r = co_await wrapped->Read(buf);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, 1u);
  }());
}

}  // namespace
}  // namespace tarsel::common::net::deadline
