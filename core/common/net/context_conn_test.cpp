/*
 * Runs the guard and the relay over in-memory pipes and checks which side wins: a context that
 * ends first closes the connections and supplies the error, while work that finishes first keeps
 * its own result.
 */
#include "common/net/context_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/pipe.h"

namespace tarsel::common::net {
namespace {
namespace asio = boost::asio;
using common::cancel::Context;
using conn::RunTask;
using conn::Task;

TEST(SetupContextForConn, CancelClosesTheConnectionAndReplacesTheError) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [a, b] = Pipe(ex);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto guard = SetupContextForConn(ctx, b);
    asio::co_spawn(
        ex,
        [cancel = cancel]() -> Task<void> {
          cancel();
          co_return;
        },
        asio::detached);
    uint8_t buf[4];
    conn::IoResult r = co_await b->Read(buf);  // a handshake read, ended by the close
    Error err = r.err;
    EXPECT_EQ(err, conn::kClosedPipe);
    // The close has already run here, so unregistering fails and Done swaps kClosedPipe for
    // kCanceled.
    co_await guard.Done(&err);
    EXPECT_EQ(err, common::cancel::kCanceled);

    // A handshake that finished first keeps its own result.
    auto [ctx2, cancel2] = Context::WithCancel(Context::Background());
    auto guard2 = SetupContextForConn(ctx2, a);
    Error ok;
    co_await guard2.Done(&ok);
    // Cancelling after Done has no effect on `ok`: the callback was unregistered while the context
    // was still live.
    cancel2();
    EXPECT_FALSE(ok);
  }());
}

TEST(RelayContext, EndsWhenTheContextEnds) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [client, left] = Pipe(ex);
    auto [right, server] = Pipe(ex);
    auto [ctx, cancel] = Context::WithDeadline(Context::Background(), ex,
                                               conn::Clock::now() + std::chrono::milliseconds(10));
    // Neither `client` nor `server` writes or closes, so only the 10 ms deadline can end this
    // relay.
    Error err = co_await RelayContext(ctx, left, right);
    EXPECT_EQ(err, common::cancel::kDeadlineExceeded);
    uint8_t buf[1];
    // The relay closed `left`, which its peer `client` sees as the end of the stream.
    EXPECT_EQ((co_await client->Read(buf)).err, conn::kEOF);
    cancel();
  }());
}

}  // namespace
}  // namespace tarsel::common::net
