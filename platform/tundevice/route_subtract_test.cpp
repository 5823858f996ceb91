#include "platform/tundevice/route_subtract.h"

#include <arpa/inet.h>

#include <string>

#include <gtest/gtest.h>

namespace platform::tundevice {
namespace {

IpPrefix Prefix(const std::string& text) {
  const auto slash = text.find('/');
  const std::string address = text.substr(0, slash);
  IpPrefix p;
  const bool v6 = address.find(':') != std::string::npos;
  p.address.resize(v6 ? 16 : 4);
  EXPECT_EQ(inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), p.address.data()), 1) << text;
  p.bits = slash == std::string::npos ? static_cast<int>(p.address.size()) * 8
                                      : std::stoi(text.substr(slash + 1));
  return p;
}

std::vector<IpPrefix> Prefixes(std::initializer_list<const char*> texts) {
  std::vector<IpPrefix> out;
  for (const char* t : texts)
    out.push_back(Prefix(t));
  return out;
}

bool Covered(const std::vector<IpPrefix>& prefixes, const std::string& address) {
  const IpPrefix host = Prefix(address);
  for (const auto& p : prefixes) {
    if (p.address.size() != host.address.size()) continue;
    bool inside = true;
    for (int bit = 0; bit < p.bits && inside; ++bit) {
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
      inside = (p.address[bit / 8] & mask) == (host.address[bit / 8] & mask);
    }
    if (inside) return true;
  }
  return false;
}

TEST(SubtractPrefixes, LeavesExactlyTheAddressesOutsideTheExclusions) {
  struct Case {
    std::vector<IpPrefix> routes;
    std::vector<IpPrefix> excluded;
    size_t count;
    std::vector<std::string> routed;
    std::vector<std::string> not_routed;
  };
  const Case cases[] = {
      // One /24 out of everything: one prefix of each length /1 to /24.
      {Prefixes({"0.0.0.0/0"}),
       Prefixes({"192.0.2.0/24"}),
       24,
       {"0.0.0.1", "192.0.1.255", "192.0.3.0", "255.255.255.255"},
       {"192.0.2.0", "192.0.2.77", "192.0.2.255"}},
      {Prefixes({"::/0"}),
       Prefixes({"2001:db8::/32", "192.0.2.0/24"}),
       32,
       {"::1", "2001:db7:ffff::1", "2001:db9::"},
       {"2001:db8::1", "2001:db8:ffff:ffff::1"}},
      // Two exclusions inside one route, a route wholly excluded, a route untouched, host bits.
      {Prefixes({"198.51.100.77/24", "192.0.2.0/25", "10.0.0.0/8"}),
       Prefixes({"198.51.100.0/26", "198.51.100.200", "192.0.2.0/24"}),
       9,
       {"198.51.100.64", "198.51.100.199", "198.51.100.201", "10.1.2.3"},
       {"198.51.100.1", "198.51.100.200", "192.0.2.5", "198.51.101.0"}},
      {Prefixes({"192.0.2.0/24"}), {}, 1, {"192.0.2.1"}, {"192.0.3.1"}},
  };
  for (const auto& c : cases) {
    const auto out = SubtractPrefixes(c.routes, c.excluded);
    EXPECT_EQ(out.size(), c.count);
    for (const auto& a : c.routed)
      EXPECT_TRUE(Covered(out, a)) << a;
    for (const auto& a : c.not_routed)
      EXPECT_FALSE(Covered(out, a)) << a;
  }
}

}  // namespace
}  // namespace platform::tundevice
