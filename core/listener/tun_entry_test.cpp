// The "tun" entry of the "listeners" section: what the entry's keys make of the TUN settings,
// the comparison of re-applied entries, and the refusal of a second interface detector.
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "component/dialer/options.h"
#include "listener/inbound/base.h"
#include "listener/inbound/tun.h"
#include "listener/parse.h"

namespace tarsel::listener {
namespace {

Result<std::shared_ptr<constant::InboundListener>> ParseTunYAML(const std::string& yaml) {
  auto v = common::structure::FromYAML(yaml);
  EXPECT_TRUE(v) << v.error().text();
  return ParseListener(*v);
}

Result<inbound::TunOption> DecodeTunYAML(const std::string& yaml) {
  auto v = common::structure::FromYAML(yaml);
  EXPECT_TRUE(v) << v.error().text();
  inbound::TunOption option;
  if (Error err = inbound::DecodeOption(*v, option)) return err;
  return option;
}

TEST(TunEntry, KeysBecomeTheSettingsOfTheInbound) {
  auto bare = DecodeTunYAML("{name: in1, type: tun}");
  ASSERT_TRUE(bare) << bare.error().text();
  const config::Tun s = bare->Settings();
  EXPECT_TRUE(s.Enable);
  EXPECT_EQ(s.DNSHijack, std::vector<std::string>{"0.0.0.0:53"});
  EXPECT_TRUE(s.Inet4Address.empty()) << "no address derived from the fake-IP range";
  EXPECT_TRUE(s.Inet6Address.empty());
  EXPECT_FALSE(s.AutoRoute);
  EXPECT_FALSE(s.AutoDetectInterface);

  auto full = DecodeTunYAML(
      "{name: in1, type: tun, stack: MIPS, device: nvt1, inet4-address: [198.19.0.1/30], "
      "inet6-address: ['fdfe:dcba:1::1/126'], route-address: [192.0.2.0/24], "
      "route_exclude_address: [192.0.2.7/32], loopback-address: [10.7.0.1], strict-route: true, "
      "include-uid-range: ['1000:2000'], exclude-dst-port: [443], udp-timeout: 60, mtu: 1500}");
  ASSERT_TRUE(full) << full.error().text();
  const config::Tun f = full->Settings();
  EXPECT_EQ(f.Stack, constant::TUNStack::Mips) << "stack names read in any case";
  EXPECT_EQ(f.Device, "nvt1");
  ASSERT_EQ(f.Inet4Address.size(), 1u);
  EXPECT_EQ(f.Inet4Address[0].String(), "198.19.0.1/30");
  ASSERT_EQ(f.Inet6Address.size(), 1u);
  EXPECT_EQ(f.Inet6Address[0].String(), "fdfe:dcba:1::1/126");
  ASSERT_EQ(f.RouteExcludeAddress.size(), 1u) << "\"_\" is read as \"-\"";
  EXPECT_EQ(f.RouteExcludeAddress[0].String(), "192.0.2.7/32");
  ASSERT_EQ(f.LoopbackAddress.size(), 1u);
  EXPECT_EQ(f.LoopbackAddress[0].to_string(), "10.7.0.1");
  EXPECT_TRUE(f.StrictRoute);
  EXPECT_EQ(f.IncludeUIDRange, std::vector<std::string>{"1000:2000"});
  EXPECT_EQ(f.ExcludeDstPort, std::vector<uint16_t>{443});
  EXPECT_EQ(f.UDPTimeout, 60);
  EXPECT_EQ(f.MTU, 1500u);
}

TEST(TunEntry, MalformedValuesFailTheEntry) {
  const std::pair<const char*, const char*> cases[] = {
      {"stack: lwip", "invalid tun stack"},
      {"inet4-address: [198.19.0.1]", "no '/'"},
      {"inet4-address: [198.19.0.1/33]", "bad bits after slash"},
      {"route-address: ['2001:db8::/129']", "bad bits after slash"},
      {"route-address: [example.test/24]", "bad address"},
      {"loopback-address: [10.7.0]", "unable to parse IP"},
  };
  for (const auto& [keys, error] : cases) {
    auto parsed = ParseTunYAML(std::string("{name: in1, type: tun, ") + keys + "}");
    ASSERT_FALSE(parsed) << keys;
    EXPECT_NE(parsed.error().text().find(error), std::string::npos)
        << keys << ": " << parsed.error().text();
  }
}

TEST(TunEntry, EntriesCompareEqualOnlyWhenEveryKeyIs) {
  auto config = [](const std::string& keys) {
    auto parsed = ParseTunYAML("{name: in1, type: tun" + keys + "}");
    EXPECT_TRUE(parsed) << keys << ": " << parsed.error().text();
    return (*parsed)->Config();
  };
  const auto bare = config("");
  EXPECT_TRUE(bare->Equal(*config(", dns-hijack: ['0.0.0.0:53'], listen: 0.0.0.0")))
      << "defaults given explicitly change nothing";
  EXPECT_TRUE(bare->Equal(*config(", stack: gvisor"))) << "the default stack written out";
  for (const char* changed :
       {", stack: mips", ", dns-hijack: []", ", auto-route: true", ", strict-route: true",
        ", inet4-address: [198.19.0.1/30]", ", exclude-dst-port: [443]", ", device: nvt1",
        ", rule: r", ", proxy: p"}) {
    EXPECT_FALSE(bare->Equal(*config(changed))) << changed;
  }
  auto renamed = ParseTunYAML("{name: in2, type: tun}");
  ASSERT_TRUE(renamed);
  EXPECT_FALSE(bare->Equal(*(*renamed)->Config())) << "the name is part of the entry";
}

class OtherInterfaceFinder : public component::dialer::InterfaceFinder {
 public:
  std::string FindInterfaceName(const boost::asio::ip::address&) override { return "eth9"; }
};

TEST(TunEntry, ASecondInterfaceDetectorIsRefusedAndTheFirstKeepsTheSlot) {
  boost::asio::io_context io;
  inbound::SetExecutor(io.get_executor());
  auto first = std::make_shared<OtherInterfaceFinder>();
  component::dialer::SetDefaultInterfaceFinder(first);
  auto entry = ParseTunYAML("{name: in2, type: tun, auto-detect-interface: true}");
  ASSERT_TRUE(entry) << entry.error().text();
  Error err = (*entry)->Listen(nullptr);
  EXPECT_EQ(err.text(), "not allowed two tun listener using auto-detect-interface");
  EXPECT_EQ(component::dialer::DefaultInterfaceFinder(), first);
  EXPECT_EQ((*entry)->Address(), "") << "nothing runs for the refused entry";
  EXPECT_FALSE((*entry)->Close());
  component::dialer::SetDefaultInterfaceFinder(nullptr);
}

}  // namespace
}  // namespace tarsel::listener
