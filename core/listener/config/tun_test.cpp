#include "listener/config/tun.h"

#include <functional>

#include <gtest/gtest.h>

namespace tarsel::listener::config {
namespace {

TunPrefix P(const char* addr, int bits) {
  return {boost::asio::ip::make_address(addr), bits};
}

Tun Base() {
  Tun t;
  t.Enable = true;
  t.DNSHijack = {"0.0.0.0:53", "tcp://any:53"};
  t.Inet4Address = {P("198.18.0.1", 30), P("10.0.0.1", 8)};
  t.Inet6Address = {P("fdfe:dcba:9876::1", 126)};
  t.RouteAddress = {P("2001:db8::", 32), P("192.0.2.0", 24), P("198.51.100.0", 24)};
  t.IncludeUID = {1000, 0, 500};
  t.IncludeInterface = {"eth1", "eth0"};
  t.LoopbackAddress = {boost::asio::ip::make_address("10.7.0.1"),
                       boost::asio::ip::make_address("10.7.0.2")};
  t.ExcludeDstPort = {443, 80};
  return t;
}

struct Case {
  const char* name;
  std::function<void(Tun&)> change;
  bool equal_after_sort;
};

TEST(TunSettings, EqualAfterSortTellsWhetherTheDeviceMustBeRecreated) {
  const Case cases[] = {
      {"nothing changed", [](Tun&) {}, true},
      {"hijack entries reordered", [](Tun& t) { std::swap(t.DNSHijack[0], t.DNSHijack[1]); }, true},
      {"addresses reordered", [](Tun& t) { std::swap(t.Inet4Address[0], t.Inet4Address[1]); },
       true},
      {"routes reordered", [](Tun& t) { std::swap(t.RouteAddress[0], t.RouteAddress[2]); }, true},
      {"user ids reordered", [](Tun& t) { std::swap(t.IncludeUID[0], t.IncludeUID[2]); }, true},
      {"interfaces reordered",
       [](Tun& t) { std::swap(t.IncludeInterface[0], t.IncludeInterface[1]); }, true},
      {"loopback addresses reordered",
       [](Tun& t) { std::swap(t.LoopbackAddress[0], t.LoopbackAddress[1]); }, false},
      {"loopback address changed",
       [](Tun& t) { t.LoopbackAddress[1] = boost::asio::ip::make_address("10.7.0.3"); }, false},
      // A port exclusion is enforced by the device's rules, so changing it must re-create it.
      {"excluded destination port added", [](Tun& t) { t.ExcludeDstPort.push_back(8080); }, false},
      {"excluded destination ports reordered",
       [](Tun& t) { std::swap(t.ExcludeDstPort[0], t.ExcludeDstPort[1]); }, false},
      {"excluded source port range added",
       [](Tun& t) { t.ExcludeSrcPortRange.push_back("1000:2000"); }, false},
      {"enable switched", [](Tun& t) { t.Enable = false; }, false},
      {"prefix length changed", [](Tun& t) { t.Inet6Address[0].bits = 64; }, false},
      {"stack changed", [](Tun& t) { t.Stack = constant::TUNStack::System; }, false},
  };
  for (const Case& c : cases) {
    Tun running = Base();
    Tun wanted = Base();
    c.change(wanted);
    running.Sort();
    wanted.Sort();
    EXPECT_EQ(wanted.Equal(running), c.equal_after_sort) << c.name;
  }
}

TEST(TunSettings, SortOrdersPrefixesByFamilyThenLengthThenAddress) {
  Tun t;
  t.RouteAddress = {P("2001:db8::", 32), P("198.51.100.0", 24), P("10.0.0.0", 8),
                    P("192.0.2.0", 24), P("::", 0)};
  t.Sort();
  const std::vector<TunPrefix> expected = {P("10.0.0.0", 8), P("192.0.2.0", 24),
                                           P("198.51.100.0", 24), P("::", 0), P("2001:db8::", 32)};
  EXPECT_EQ(t.RouteAddress, expected);
}

}  // namespace
}  // namespace tarsel::listener::config
