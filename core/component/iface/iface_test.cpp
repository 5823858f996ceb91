/*
 * Runs the lookups against a fixed list of interfaces in place of the machine's own. Results are
 * cached across calls, so each change of the lister is followed by FlushCache; without it a lookup
 * could answer from the earlier table.
 */
#include "component/iface/iface.h"

#include <gtest/gtest.h>

#include "platform/netif/interfaces.h"

namespace tarsel::component::iface {
namespace {

using boost::asio::ip::make_address;

// Gives the address in the raw form a lister reports: 4 or 16 bytes and a prefix length.
platform::netif::SystemAddress Addr(const std::string& text, int bits) {
  auto ip = make_address(text);
  platform::netif::SystemAddress out;
  if (ip.is_v4()) {
    auto b = ip.to_v4().to_bytes();
    out.ip.assign(b.begin(), b.end());
  } else {
    auto b = ip.to_v6().to_bytes();
    out.ip.assign(b.begin(), b.end());
  }
  out.prefix_len = bits;
  return out;
}

class IfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::netif::SetInterfaceListerForTest([] {
      platform::netif::InterfaceList list;
      platform::netif::SystemInterface eth{2, 1500, "eth0", {}, platform::netif::kFlagUp, true, {}};
      // The link-local address comes first on purpose: taking simply the first IPv6 address would
      // fail the test.
      eth.addresses = {Addr("fe80::1", 64), Addr("2001:db8::1", 64), Addr("192.168.1.2", 24)};
      platform::netif::SystemInterface ll{3, 1500, "ll0", {}, platform::netif::kFlagUp, true, {}};
      ll.addresses = {Addr("169.254.3.4", 16)};
      platform::netif::SystemInterface down{4, 1500, "down0", {}, 0, true, {}};
      down.addresses = {Addr("10.9.9.9", 8)};
      // Flagged up, but its addresses are marked as unreadable.
      platform::netif::SystemInterface unreadable{5, 1500, "bad0", {}, 1, false, {}};
      list.interfaces = {eth, ll, down, unreadable};
      return list;
    });
    FlushCache();
  }
  void TearDown() override {
    platform::netif::SetInterfaceListerForTest({});
    // Keeps the fake table from reaching a later test in the same process.
    FlushCache();
  }
};

TEST_F(IfaceTest, PicksGlobalAddressUnlessDestinationIsOnLink) {
  auto eth = ResolveInterface("eth0");
  ASSERT_TRUE(eth.ok());
  EXPECT_EQ((*eth)->PickIPv6Addr(std::nullopt)->String(), "2001:db8::1/64");
  // fe80::5 lies within fe80::1/64, so the link-local address is chosen after all.
  EXPECT_EQ((*eth)->PickIPv6Addr(make_address("fe80::5"))->String(), "fe80::1/64");
  EXPECT_EQ((*eth)->PickIPv4Addr(std::nullopt)->String(), "192.168.1.2/24");

  auto ll = ResolveInterface("ll0");
  ASSERT_TRUE(ll.ok());
  EXPECT_TRUE(Is((*ll)->PickIPv4Addr(std::nullopt).error(), ErrAddrNotFound));
}

TEST_F(IfaceTest, DownInterfaceIsFoundByNameOnly) {
  EXPECT_TRUE(ResolveInterface("down0").ok());
  EXPECT_FALSE(*IsLocalIp(make_address("10.9.9.9")));
  EXPECT_TRUE(Is(ResolveInterfaceByAddr(make_address("10.9.9.9")).error(), ErrIfaceNotFound));
  EXPECT_TRUE(Is(ResolveInterface("bad0").error(), ErrIfaceNotFound));
}

TEST_F(IfaceTest, AddressLookupIsExactThenLongestPrefix) {
  EXPECT_TRUE(*IsLocalIp(make_address("192.168.1.2")));
  EXPECT_FALSE(*IsLocalIp(make_address("192.168.1.3")));
  EXPECT_EQ((*ResolveInterfaceByAddr(make_address("192.168.1.77")))->Name, "eth0");
  EXPECT_EQ((*ResolveInterfaceByAddr(make_address("169.254.99.1")))->Name, "ll0");
}

TEST_F(IfaceTest, ListingErrorIsReturned) {
  platform::netif::SetInterfaceListerForTest([] {
    platform::netif::InterfaceList list;
    list.error = "no netlink";
    return list;
  });
  FlushCache();
  // Even a lookup by name reports the listing's own error, not ErrIfaceNotFound.
  EXPECT_EQ(ResolveInterface("eth0").error().text(), "no netlink");
}

}  // namespace
}  // namespace tarsel::component::iface
