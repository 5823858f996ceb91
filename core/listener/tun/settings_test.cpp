#include <functional>

#include <gtest/gtest.h>

#include "listener/tun/address_text.h"
#include "listener/tun/parse_mac.h"
#include "listener/tun/parse_range.h"
#include "listener/tun/stack_keep_alive.h"

namespace tarsel::listener::tun {
namespace {

struct RangeCase {
  std::vector<std::string> texts;
  std::vector<UintRange<uint32_t>> ranges;  // when no error
  std::string error;
};

TEST(TunParseMAC, ReadsTheThreeLengthsInEachNotation) {
  const std::vector<uint8_t> mac48 = {0x00, 0x00, 0x5e, 0x00, 0x53, 0x01};
  const std::vector<uint8_t> eui64 = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x00, 0x00, 0x01};
  std::vector<uint8_t> octets20(20, 0);  // an InfiniBand link-layer address
  octets20[2] = 0x02;
  octets20[19] = 0xff;
  const std::pair<std::string, std::vector<uint8_t>> good[] = {
      {"00:00:5e:00:53:01", mac48},
      {"00-00-5E-00-53-01", mac48},
      {"0000.5e00.5301", mac48},
      {"02:00:5e:10:00:00:00:01", eui64},
      {"0200.5e10.0000.0001", eui64},
      {"00:00:02:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:ff", octets20},
  };
  for (const auto& [text, octets] : good) {
    auto parsed = ParseMAC(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, octets) << text;
  }
  for (const char* bad :
       {"", "00:00:5e:00:53", "00:00:5e:00:53:01:02", "00:00-5e:00:53:01", "00:00:5e:00:53:0g",
        "0000.5e00.530", "0000:5e00:5301", "00005e005301", "00:00:5e:00:53:01:"}) {
    auto parsed = ParseMAC(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().text(), std::string("address ") + bad + ": invalid MAC address");
  }
}

TEST(TunParseRange, ReadsRangesOrNamesTheFirstBadText) {
  const RangeCase cases[] = {
      {{"1000:2000", "0x10:0X20", "0o7:017", "0b101:5"},
       {{1000, 2000}, {16, 32}, {7, 15}, {5, 5}},
       ""},
      {{"9:3"}, {{9, 3}}, ""},  // kept as read
      {{"0:4294967295"}, {{0, 4294967295u}}, ""},
      {{"10"}, {}, "missing ':' in range: 10"},
      {{":10"}, {}, "missing range start: :10"},
      {{"10:"}, {}, "missing range end: 10:"},
      {{"1:2", "a:3"}, {}, "parse range start: strconv.ParseUint: parsing \"a\": invalid syntax"},
      {{"1:4294967296"},
       {},
       "parse range end: strconv.ParseUint: parsing \"4294967296\": value out of range"},
      {{"1:0x"}, {}, "parse range end: strconv.ParseUint: parsing \"0x\": invalid syntax"},
      {{"1:09"}, {}, "parse range end: strconv.ParseUint: parsing \"09\": invalid syntax"},
  };
  for (const RangeCase& c : cases) {
    auto got = parseRange<uint32_t>({}, c.texts);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.texts[0] << ": " << got.error().text();
      EXPECT_EQ(*got, c.ranges) << c.texts[0];
    } else {
      ASSERT_FALSE(got) << c.texts[0];
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(TunParseRange, PortRangesRefuseValuesAbove65535InsteadOfCuttingThem) {
  auto fits = parseRange<uint16_t>({{80, 80}}, {"0:65535"});
  ASSERT_TRUE(fits);
  EXPECT_EQ(*fits, (std::vector<UintRange<uint16_t>>{{80, 80}, {0, 65535}}));
  // 65616 would become port 80 if only the low bits were kept.
  auto too_big = parseRange<uint16_t>({}, {"65616:65617"});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text(),
            "parse range start: strconv.ParseUint: parsing \"65616\": value out of range");
}

TEST(TunParseRange, SettingRangesNameTheSettingThatFailed) {
  config::Tun s;
  s.IncludeUID = {1000};
  s.IncludeUIDRange = {"2000:3000"};
  s.ExcludeDstPort = {53};
  s.ExcludeDstPortRange = {"8000:8080"};
  auto ok = ReadSettingRanges(s);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->IncludeUID, (std::vector<UintRange<uint32_t>>{{1000, 1000}, {2000, 3000}}));
  EXPECT_EQ(ok->ExcludeDstPort, (std::vector<UintRange<uint16_t>>{{53, 53}, {8000, 8080}}));

  const std::pair<std::function<void(config::Tun&)>, std::string> failures[] = {
      {[](config::Tun& t) { t.IncludeUIDRange = {"10"}; },
       "parse include_uid_range: missing ':' in range: 10"},
      {[](config::Tun& t) { t.ExcludeUIDRange = {":5"}; },
       "parse exclude_uid_range: missing range start: :5"},
      {[](config::Tun& t) { t.ExcludeSrcPortRange = {"5:"}; },
       "parse exclude_src_port_range: missing range end: 5:"},
      {[](config::Tun& t) { t.ExcludeDstPortRange = {"1:70000"}; },
       "parse exclude_dst_port_range: parse range end: strconv.ParseUint: parsing \"70000\": "
       "value out of range"},
  };
  for (const auto& failure : failures) {
    config::Tun bad = s;
    failure.first(bad);
    auto got = ReadSettingRanges(bad);
    ASSERT_FALSE(got) << failure.second;
    EXPECT_EQ(got.error().text(), failure.second);
  }
}

config::TunPrefix P(const char* addr, int bits) {
  return {boost::asio::ip::make_address(addr), bits};
}

TEST(TunAddressText, NamesDeviceAddressesMtuRoutingAndStack) {
  config::Tun defaults;
  defaults.Device = kDeviceNameBase;
  defaults.AutoRoute = true;
  defaults.Inet4Address = {P("198.18.0.1", 30)};
  defaults.Inet6Address = {P("fdfe:dcba:9876::1", 126)};
  EXPECT_EQ(AddressText(defaults),
            "Oskel([198.18.0.1/30],[fdfe:dcba:9876::1/126]), mtu: 9000, auto route: true, auto "
            "redir: false, ip stack: gVisor");

  config::Tun custom = defaults;
  custom.FileDescriptor = 5;
  custom.MTU = 1500;
  custom.AutoRoute = false;
  custom.Stack = constant::TUNStack::Mixed;
  custom.Inet4Address = {P("192.0.2.1", 24), P("198.51.100.1", 24)};
  custom.Inet6Address = {};
  EXPECT_EQ(AddressText(custom),
            "Oskel(fd=5)([192.0.2.1/24 198.51.100.1/24],[]), mtu: 1500, auto route: false, auto "
            "redir: false, ip stack: Mixed");
}

TEST(TunStackKeepAlive, FollowsTheEngineSettingsWithTheSocketDefaults) {
  using std::chrono::seconds;
  using Config = component::keepalive::Config;
  struct Case {
    const char* name;
    Config config;
    netstack::TcpSettings::KeepAlive want;
  };
  const Case cases[] = {
      {"defaults", Config{}, {seconds(15), seconds(15), 9}},
      {"set periods", Config{true, seconds(30), seconds(5), 0}, {seconds(30), seconds(5), 9}},
      {"below a second",
       Config{true, std::chrono::milliseconds(300), seconds(-1), 3},
       {seconds(1), seconds(15), 3}},
      {"disabled", Config{false, seconds(30), seconds(5), 0}, {}},
  };
  for (const Case& c : cases) {
    const auto got = StackKeepAlive(c.config);
    EXPECT_EQ(got.idle, c.want.idle) << c.name;
    EXPECT_EQ(got.interval, c.want.interval) << c.name;
    EXPECT_EQ(got.probes, c.want.probes) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::listener::tun
