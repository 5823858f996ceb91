#include "common/net/wrappers.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "common/net/conn/run_for_test.h"
#include "common/net/pipe.h"

namespace tarsel::common::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using conn::Bytes;
using conn::RunTask;
using conn::Task;
using conn::Text;

// The owner of a stream stays alive while a read made through the wrapper waits, even when
// the wrapper itself is dropped meanwhile, and goes once the read has returned.
TEST(RefConn, KeepsTheOwnerForTheWholeCall) {
  asio::io_context ioc;
  RunTask(ioc, [&]() -> Task<void> {
    auto ends = Pipe(ioc.get_executor());
    auto owner = std::make_shared<std::string>("client");
    std::weak_ptr<std::string> watch = owner;
    conn::ConnPtr c = NewRefConn(ends.first, std::move(owner));
    EXPECT_TRUE(c->ReaderReplaceable());
    EXPECT_EQ(c->Upstream(), ends.first.get());
    std::string got;
    uint8_t buf[8];
    bool done = false;
    asio::co_spawn(
        ioc,
        [&, read = c->Read(buf)]() mutable -> Task<void> {
          conn::IoResult r = co_await std::move(read);
          got = Text({buf, r.n});
          done = true;
        },
        asio::detached);
    co_await asio::post(ioc, asio::use_awaitable);
    c.reset();  // only the waiting read holds the owner now
    EXPECT_FALSE(watch.expired());
    co_await ends.second->Write(Bytes("late"));
    asio::steady_timer t(ioc);
    for (int i = 0; i < 1000 && !done; ++i) {
      t.expires_after(1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(got, "late");
    EXPECT_TRUE(watch.expired());
  }());
}

}  // namespace
}  // namespace tarsel::common::net
