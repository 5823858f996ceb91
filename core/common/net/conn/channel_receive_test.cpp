#include "common/net/conn/channel_receive.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

namespace tarsel::common::net::conn {
namespace {

namespace asio = boost::asio;
using IntChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;

// The timer fires and the channel hands over an item in one step of the loop, the timer's
// completion queued first: the item must come back, not be dropped with the losing side.
// Then the plain cases: an item, the timer alone, the channel closing.
TEST(WaitForItem, KeepsAnItemHandedOverAsTheTimerFires) {
  struct Case {
    const char* name;
    bool cancel_timer;
    bool send;
    bool close;
    Waited want;
  };
  const Case cases[] = {
      {"timer and item at once", true, true, false, Waited::kItem},
      {"an item", false, true, false, Waited::kItem},
      {"the timer alone", true, false, false, Waited::kTimeUp},
      {"the channel closes", false, false, true, Waited::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    IntChannel channel(io, 1);
    asio::steady_timer timer(io, Deadline::max());
    std::optional<WaitedItem<int>> got;
    asio::co_spawn(
        io, [&]() -> Task<void> { got = co_await WaitForItem<int>(channel, timer); },
        asio::detached);
    io.poll();  // both waits are armed
    ASSERT_FALSE(got);
    if (c.cancel_timer) timer.cancel();
    if (c.send) {
      ASSERT_TRUE(channel.try_send(boost::system::error_code{}, 7));
    }
    if (c.close) channel.close();
    io.run();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->what, c.want);
    EXPECT_EQ(got->item.has_value(), c.want == Waited::kItem);
    if (got->item) {
      EXPECT_EQ(*got->item, 7);
    }
  }
}

}  // namespace
}  // namespace tarsel::common::net::conn
