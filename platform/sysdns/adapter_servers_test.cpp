#include "platform/sysdns/adapter_servers.h"

#include <gtest/gtest.h>

namespace platform::sysdns {
namespace {

AdapterDnsServer V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  AdapterDnsServer s;
  s.family = 4;
  s.bytes = {a, b, c, d};
  return s;
}

AdapterDnsServer V6(std::array<uint8_t, 16> bytes, uint32_t scope = 0) {
  AdapterDnsServer s;
  s.family = 6;
  s.bytes = bytes;
  s.scope_id = scope;
  return s;
}

TEST(AdapterServers, WhichAdaptersAndAddressesCount) {
  const auto dns1 = V4(192, 0, 2, 1);
  const auto dns2 = V4(192, 0, 2, 2);
  const auto link_local = V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 12);
  const auto unscoped = V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53});
  const auto site_local = V6({0xfe, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1);
  AdapterDnsServer other;
  other.family = 0;
  const struct {
    const char* name;
    std::vector<Adapter> adapters;
    std::vector<std::string> want;
  } cases[] = {
      {"two adapters naming one server list it once",
       {{true, true, {dns1, dns2}}, {true, true, {dns2, dns1}}},
       {"192.0.2.1", "192.0.2.2"}},
      {"an adapter that is down or has no gateway adds nothing",
       {{false, true, {dns1}}, {true, false, {dns2}}},
       {}},
      {"scope id as zone, site-local defaults and other families left out",
       {{true, true, {site_local, link_local, other, unscoped}}},
       {"fe80::1%12", "2001:db8::53"}},
      {"no adapters", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AdapterServers(c.adapters), c.want) << c.name;
  }
}

}  // namespace
}  // namespace platform::sysdns
