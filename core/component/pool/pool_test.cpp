#include "component/pool/pool.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tarsel::component::pool {
namespace {

TEST(PoolTest, ReusesIdleItemsAndEvictsOverflow) {
  boost::asio::io_context ioc;
  int made = 0;
  std::vector<int> evicted;
  Pool<int>::Options opt;
  opt.size = 2;
  opt.evict = [&](int item) { evicted.push_back(item); };
  auto pool = std::make_unique<Pool<int>>(
      [&]() -> boost::asio::awaitable<Result<int>> { co_return ++made; }, opt);
  std::vector<int> got;
  boost::asio::co_spawn(
      ioc,
      [&]() -> boost::asio::awaitable<void> {
        got.push_back(*co_await pool->Get());  // 1, new
        got.push_back(*co_await pool->Get());  // 2, new
        pool->Put(1);
        pool->Put(2);
        pool->Put(3);                          // full: evicted at once
        got.push_back(*co_await pool->Get());  // 1, reused
      },
      boost::asio::detached);
  ioc.run();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(evicted, (std::vector<int>{3}));
  pool.reset();  // idle items are evicted with the pool
  EXPECT_EQ(evicted, (std::vector<int>{3, 2}));
}

}  // namespace
}  // namespace tarsel::component::pool
