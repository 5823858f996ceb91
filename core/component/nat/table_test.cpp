#include "component/nat/table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarsel::component::nat {
namespace {

TEST(NatTableTest, ConcurrentCreatorsShareOneSender) {
  Table table;
  std::atomic<int> made{0};
  auto make = [&] {
    ++made;
    return std::make_shared<PacketSender>();
  };
  std::pair<PacketSenderPtr, bool> a, b;
  std::thread t1([&] { a = table.GetOrCreate("10.0.0.1:5000", make); });
  std::thread t2([&] { b = table.GetOrCreate("10.0.0.1:5000", make); });
  t1.join();
  t2.join();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(a.first, b.first);
  EXPECT_NE(a.second, b.second);

  table.Delete("absent");
  table.Delete("10.0.0.1:5000");
  EXPECT_FALSE(table.GetOrCreate("10.0.0.1:5000", make).second);
  EXPECT_EQ(made, 2);
  int visited = 0;
  table.RangeForLocalConn("10.0.0.1:5000", [&](auto&, auto&) { return ++visited, true; });
  EXPECT_EQ(visited, 0);
}

}  // namespace
}  // namespace tarsel::component::nat
