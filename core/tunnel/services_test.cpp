#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "tunnel/services.h"

namespace tarsel::tunnel {
namespace {

namespace conn = common::net::conn;

TEST(SlowDownTest, EndsWithTheContext) {
  boost::asio::io_context ioc;
  auto [ctx, cancel] = context::cancel::Context::WithDeadline(
      context::cancel::Context::Background(), ioc.get_executor(), conn::Clock::now());
  auto slow_down = NewDefaultSlowDown();
  Error err = conn::RunTask(ioc, slow_down->Wait(ctx));
  EXPECT_TRUE(Is(err, context::cancel::kDeadlineExceeded));
  cancel();
}

}  // namespace
}  // namespace tarsel::tunnel
