// Building "hysteria2" entries: the constructor's checks, the hopping list and intervals, and
// the option record it keeps.
#include "adapter/outbound/hysteria2.h"

#include <gtest/gtest.h>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {
namespace {

auto BuildHysteria2(const std::string& fields) {
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"h","type":"hysteria2","server":"example.com")" + fields + "}");
  EXPECT_TRUE(entry.ok());
  return ParseProxy(*entry);
}

TEST(Hysteria2Entry, ConstructorChecks) {
  struct Case {
    std::string fields;
    std::string want;  // empty: builds
  };
  const Case cases[] = {
      {R"(,"port":443,"password":"p")", ""},
      {R"(,"ports":"20000-20002,443")", ""},
      {R"(,"ports":"*")", "invalid port"},
      {"", "invalid port"},
      {R"(,"port":443,"obfs":"salamander")", "missing obfs password"},
      {R"(,"port":443,"obfs":"other")", "missing obfs password"},
      {R"(,"port":443,"obfs":"other","obfs-password":"x")", "unknown obfs type: other"},
      {R"(,"port":443,"obfs":"Salamander","obfs-password":"x")", "unknown obfs type: Salamander"},
      {R"(,"port":443,"obfs":"salamander","obfs-password":"x")", ""},
      {R"(,"port":443,"obfs":"gecko","obfs-password":"x","obfs-max-packet-size":4096)",
       "gecko: invalid packet size range"},
      {R"(,"port":443,"obfs":"gecko","obfs-password":"x")",
       "hysteria2: gecko obfuscation is not supported by this build"},
      {R"(,"ports":"1000-2000","realm-opts":{"enable":true})",
       "realm and port hopping are mutually exclusive"},
      {R"(,"port":443,"ports":"1-2-3")", "invalid range: 1-2-3"},
  };
  for (const Case& c : cases) {
    auto built = BuildHysteria2(c.fields);
    if (c.want.empty()) {
      EXPECT_TRUE(built.ok()) << c.fields << ": " << built.error().text();
    } else {
      ASSERT_FALSE(built.ok()) << c.fields;
      EXPECT_EQ(built.error().text(), c.want) << c.fields;
    }
  }
}

TEST(Hysteria2Entry, HoppingPortsAndIntervals) {
  auto h = ParseHysteria2Hopping("20000-20002,443", "");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->ports, (std::vector<uint16_t>{20000, 20001, 20002, 443}));
  struct Case {
    const char* interval;
    int min, max;
  };
  for (const Case& c : std::vector<Case>{
           {"", 30, 30}, {"3", 5, 5}, {"10-60", 10, 60}, {"60-10", 10, 60}, {"0-10", 30, 30}}) {
    auto r = ParseHysteria2Hopping("443", c.interval);
    ASSERT_TRUE(r) << c.interval;
    EXPECT_EQ(r->min_interval.count(), c.min) << c.interval;
    EXPECT_EQ(r->max_interval.count(), c.max) << c.interval;
  }
  auto none = ParseHysteria2Hopping("*", "junk");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->ports.empty());
}

TEST(Hysteria2Entry, KeepsTheDefaultUdpMtuInItsOptions) {
  Hysteria2Option o;
  o.Name = "h";
  o.Server = "example.com";
  o.Port = 443;
  auto built = NewHysteria2(o);
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_EQ((*built)->Option().UdpMTU, 1197);
  EXPECT_TRUE((*built)->SupportUDP());
  EXPECT_EQ((*built)->Addr(), "example.com:443");
}

}  // namespace
}  // namespace tarsel::adapter::outbound
