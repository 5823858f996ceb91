// A handshake the dial's context can cut short.
#include "adapter/outbound/guarded_handshake.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"

namespace tarsel::adapter::outbound {
namespace {

namespace nc = common::net::conn;
using context::cancel::Context;

TEST(GuardedHandshakeTest, TheContextsEndCutsAWaitingHandshakeShort) {
  boost::asio::io_context ioc;
  auto [client, server] = common::net::deadline::Pipe(ioc.get_executor());
  // The server never answers: the handshake waits for its reply.
  const HandshakeStep waits = [c = client]() -> constant::Task<Result<nc::ConnPtr>> {
    uint8_t reply[1];
    nc::IoResult got = co_await c->Read(reply);
    if (got.err) co_return got.err;
    co_return c;
  };
  auto [ctx, cancel] = Context::WithDeadline(Context::Background(), ioc.get_executor(),
                                             nc::Clock::now() + std::chrono::milliseconds(50));
  Result<nc::ConnPtr> got = nc::RunTask(ioc, GuardedHandshake(ctx, client, waits));
  cancel();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "context deadline exceeded");
}

TEST(GuardedHandshakeTest, AHandshakeThatEndsByItselfGivesItsOwnResult) {
  const std::string refused = "handshake refused";
  for (const bool can_end : {false, true}) {
    for (const bool fails : {false, true}) {
      boost::asio::io_context ioc;
      auto [client, server] = common::net::deadline::Pipe(ioc.get_executor());
      const HandshakeStep step = [c = client, fails,
                                  refused]() -> constant::Task<Result<nc::ConnPtr>> {
        if (fails) co_return Error::New(refused);
        co_return c;
      };
      auto [ctx, cancel] = Context::WithCancel(Context::Background());
      Result<nc::ConnPtr> got =
          nc::RunTask(ioc, GuardedHandshake(can_end ? ctx : Context::Background(), client, step));
      cancel();
      if (fails) {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().text(), refused);
      } else {
        ASSERT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(*got, client);
      }
    }
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
