// The general "tun" section and a "listeners" entry of type tun share their keys: the same key
// text must land in the same field of the TUN settings through either record, so a key that
// one of them drops or sends to a neighbouring field shows here.
#include <gtest/gtest.h>

#include <string>

#include "config/parse_fixture_for_test.h"
#include "listener/inbound/tun.h"

namespace tarsel::config {
namespace {

class TunSettingsTest : public testing::ParseFixture {};

// Every key the two records share, each away from both records' defaults.
constexpr const char* kSharedKeys =
    "device: nvt7, stack: system, dns-hijack: ['192.0.2.53:53', 'tcp://any:53'], "
    "auto-route: true, auto-detect-interface: true, mtu: 1400, gso: true, gso-max-size: 32768, "
    "inet6-address: ['fdfe:dcba:7::1/126'], iproute2-table-index: 2030, "
    "iproute2-rule-index: 9100, auto-redirect: true, auto-redirect-input-mark: 11, "
    "auto-redirect-output-mark: 12, auto-redirect-iproute2-fallback-rule-index: 32000, "
    "loopback-address: [10.7.0.1, 'fd00::7'], strict-route: true, "
    "route-address: [192.0.2.0/24], route-address-set: [set-a], "
    "route-exclude-address: [192.0.2.7/32], route-exclude-address-set: [set-b], "
    "include-interface: [eth1], exclude-interface: [eth2], include-uid: [1000], "
    "include-uid-range: ['1000:2000'], exclude-uid: [1001], exclude-uid-range: ['3000:4000'], "
    "exclude-src-port: [5353], exclude-src-port-range: ['6000:6100'], exclude-dst-port: [443], "
    "exclude-dst-port-range: ['7000:7100'], include-android-user: [10], "
    "include-package: [pkg.a], exclude-package: [pkg.b], "
    "include-mac-address: ['02:00:00:00:00:01'], exclude-mac-address: ['02:00:00:00:00:02'], "
    "endpoint-independent-nat: true, udp-timeout: 61, icmp-timeout: 9, "
    "disable-icmp-forwarding: true, file-descriptor: 3, "
    "inet4-route-address: [198.51.100.0/24], inet6-route-address: ['2001:db8:1::/48'], "
    "inet4-route-exclude-address: [198.51.100.9/32], "
    "inet6-route-exclude-address: ['2001:db8:2::/48'], recvmsgx: false, sendmsgx: true, "
    "processors-per-channel: 4";

TEST_F(TunSettingsTest, TheSectionAndAnEntryWithTheSameKeysGiveTheSameSettings) {
  auto parsed = ParseYAML(std::string("ipv6: true\ntun: {enable: true, ") + kSharedKeys + "}\n");
  ASSERT_TRUE(parsed) << parsed.error().text();
  const listener::config::Tun from_section = (*parsed)->General.Tun.Settings();

  // The section's IPv4 address comes from the fake-IP range; the entry lists it.
  auto entry_yaml = common::structure::FromYAML(
      std::string("{name: t1, type: tun, inet4-address: [198.18.0.1/30], ") + kSharedKeys + "}");
  ASSERT_TRUE(entry_yaml) << entry_yaml.error().text();
  listener::inbound::TunOption entry;
  ASSERT_FALSE(listener::inbound::DecodeOption(*entry_yaml, entry));
  const listener::config::Tun from_entry = entry.Settings();

  EXPECT_TRUE(from_section == from_entry);
  // A few fields spelled out, so a key dropped by both records alike fails too.
  EXPECT_EQ(from_section.Stack, constant::TUNStack::System);
  ASSERT_EQ(from_section.Inet4Address.size(), 1u);
  EXPECT_EQ(from_section.Inet4Address[0].String(), "198.18.0.1/30");
  ASSERT_EQ(from_section.Inet6RouteExcludeAddress.size(), 1u);
  EXPECT_EQ(from_section.Inet6RouteExcludeAddress[0].String(), "2001:db8:2::/48");
  ASSERT_EQ(from_section.LoopbackAddress.size(), 2u);
  EXPECT_EQ(from_section.LoopbackAddress[1].to_string(), "fd00::7");
  EXPECT_EQ(from_section.ExcludeDstPortRange, std::vector<std::string>{"7000:7100"});
  EXPECT_FALSE(from_section.RecvMsgX);
  EXPECT_TRUE(from_section.SendMsgX);
  EXPECT_EQ(from_section.ProcessorsPerChannel, 4);
  EXPECT_EQ(from_section.FileDescriptor, 3);
}

TEST_F(TunSettingsTest, ASectionLoopbackTextThatIsNoAddressIsDropped) {
  auto parsed = ParseYAML("tun: {enable: true, loopback-address: [10.7.0.1, not-an-ip]}\n");
  ASSERT_TRUE(parsed) << parsed.error().text();
  const listener::config::Tun settings = (*parsed)->General.Tun.Settings();
  ASSERT_EQ(settings.LoopbackAddress.size(), 1u);
  EXPECT_EQ(settings.LoopbackAddress[0].to_string(), "10.7.0.1");
}

}  // namespace
}  // namespace tarsel::config
