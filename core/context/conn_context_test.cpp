#include "context/conn_context.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/pipe.h"

namespace tarsel::context {
namespace {

TEST(ConnContext, FreshIdsAndPeekableConnection) {
  boost::asio::io_context ioc;
  auto [a, b] = common::net::Pipe(ioc.get_executor());
  auto metadata = std::make_shared<constant::Metadata>();
  auto first = NewConnContext(b, metadata);
  auto second = NewConnContext(b, metadata);
  EXPECT_NE(first->ID(), second->ID());
  EXPECT_EQ(first->ID().size(), 36u);
  EXPECT_NE(std::dynamic_pointer_cast<common::net::BufferedConn>(first->Conn()), nullptr);
  EXPECT_EQ(first->Metadata(), metadata);
}

TEST(DNSContext, IdDrawnOnceWhenAskedFor) {
  DNSContext first(Context::Background()), second(Context::Background());
  const std::string id = first.ID();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(first.ID(), id);
  EXPECT_NE(second.ID(), id);
}

TEST(Context, CancelDeadlineAndAfterFunc) {
  boost::asio::io_context ioc;
  EXPECT_FALSE(Context::Background()->CanEnd());
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(parent);
  int ran = 0;
  auto stop = child->AfterFunc([&] { ++ran; });
  auto stop_early = child->AfterFunc([&] { ran += 10; });
  EXPECT_TRUE(stop_early());  // unregistered before it ran
  cancel_parent();
  EXPECT_EQ(child->Err(), cancel::kCanceled);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(stop());  // it had run

  auto [timed, cancel_timed] =
      Context::WithDeadline(Context::Background(), ioc.get_executor(),
                            common::net::conn::Clock::now() + std::chrono::milliseconds(200));
  EXPECT_FALSE(timed->Err());
  ioc.run();
  EXPECT_EQ(timed->Err(), cancel::kDeadlineExceeded);
  EXPECT_EQ(timed->Err().text(), "context deadline exceeded");
}

}  // namespace
}  // namespace tarsel::context
