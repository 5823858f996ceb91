#include "component/nat/table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarsel::component::nat {
namespace {

class Sender final : public constant::PacketSender {
 public:
  void AddMapping(constant::MetadataPtr, constant::MetadataPtr) override {}
  void Close() override {}
  Error DoSniff(constant::MetadataPtr) override { return {}; }
  constant::Task<void> Process(constant::PacketConnPtr,
                               std::shared_ptr<constant::WriteBackProxy>) override {
    co_return;
  }
  boost::asio::ip::address RestoreReadFrom(const boost::asio::ip::address& ip) override {
    return ip;
  }
  void Send(constant::PacketAdapterPtr) override {}
};

TEST(NatTableTest, ConcurrentCreatorsShareOneSender) {
  Table table;
  std::atomic<int> made{0};
  auto make = [&]() -> constant::PacketSenderPtr {
    ++made;
    return std::make_shared<Sender>();
  };
  std::pair<constant::PacketSenderPtr, bool> a, b;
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
  table.RangeForLocalConn("10.0.0.1:5000", [&](auto&, auto) { return ++visited, true; });
  table.RangeForLocalConn("absent", [&](auto&, auto) { return ++visited, true; });
  EXPECT_EQ(visited, 0);
  auto [lock, existed] = table.GetOrCreateLockForLocalConn("10.0.0.1:5000", "r");
  EXPECT_NE(lock, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(table.GetOrCreateLockForLocalConn("10.0.0.1:5000", "r").second);
}

}  // namespace
}  // namespace tarsel::component::nat
