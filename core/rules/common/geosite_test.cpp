/*
 * Checks the GEOSITE rules, and the GEOIP rules in geodata mode, against list files encoded from
 * text fixtures. Each test gets a fresh home directory holding both files. The home path, the
 * geodata mode and the matcher caches are shared by the whole process, so SetUp and TearDown clear
 * or restore them around each test.
 */
#include "rules/common/geosite.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "component/geodata/geodata.h"
#include "component/geodata/geodata_fixture.h"
#include "constant/path.h"
#include "rules/common/geoip.h"
#include "support/temp_dir.h"

namespace tarsel::rules::common {
namespace {

using boost::asio::ip::make_address;

// The list files are in place: the rules read them without downloading anything.
class GeodataRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = constant::GetPath().HomeDir();
    constant::GetPath().SetHomeDir(home_.Path());
    const auto fixtures =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
        "component/geodata";
    ASSERT_TRUE(component::geodata::testing::EncodeFixture(
        fixtures, "GeoSiteList", component::geodata::testing::kGeoSiteText,
        home_.File("GeoSite.dat")));
    ASSERT_TRUE(component::geodata::testing::EncodeFixture(
        fixtures, "GeoIPList", component::geodata::testing::kGeoIPText, home_.File("GeoIP.dat")));
    (void)constant::GetPath().GeoIP();  // the loaders read the name found here
    // Matchers loaded under an earlier home would otherwise answer in place of the files just
    // written.
    component::geodata::ClearGeoSiteCache();
    component::geodata::ClearGeoIPCache();
  }
  void TearDown() override {
    // Resets the mode that the GEOIP test switches on, so tests run later start in database mode.
    component::geodata::SetGeodataMode(false);
    component::geodata::ClearGeoSiteCache();
    component::geodata::ClearGeoIPCache();
    constant::GetPath().SetHomeDir(saved_home_);
  }

  nerovik::testing::TempDir home_{"nv-geodata-rules"};
  std::string saved_home_;
};

TEST_F(GeodataRulesTest, GeoSiteRules) {
  auto ads = NewGEOSITE("cn@ads", "REJECT");
  ASSERT_TRUE(ads.ok()) << ads.error().text();
  EXPECT_EQ((*ads)->Payload(), "cn@ads");
  EXPECT_EQ((*ads)->RuleType(), constant::RuleType::GeoSite);
  EXPECT_EQ((*ads)->GetRecodeSize(), 1);
  constant::Metadata m{};
  EXPECT_FALSE((*ads)->Match(m, {}).first);  // no host at all
  m.Host = "a.example";
  m.SniffHost = "myshop.org";
  // The sniffed host decides here, although Host is set as well.
  EXPECT_EQ((*ads)->Match(m, {}), std::make_pair(true, std::string("REJECT")));
  auto not_cn = NewGEOSITE("!cn", "DIRECT");
  ASSERT_TRUE(not_cn.ok());
  EXPECT_TRUE((*not_cn)->MatchDomain("google.com"));
  // "!cn" is the complement of "cn": google.com is outside that list and matches, x.a.example is
  // inside and does not.
  EXPECT_FALSE((*not_cn)->MatchDomain("x.a.example"));
  auto missing = NewGEOSITE("nope", "DIRECT");
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 can find the text just at the start, so this is a prefix test; the rest
  // of the message comes from the loader.
  EXPECT_EQ(missing.error().text().rfind("load GeoSite data error, ", 0), 0u);
}

TEST_F(GeodataRulesTest, GeoIPInGeodataModeCachesOnlyMatches) {
  // Must come before the rules are made, because NewGEOIP checks the mode to decide whether to
  // load a matcher.
  component::geodata::SetGeodataMode(true);
  auto cn = NewGEOIP("CN", "DIRECT", false, false);
  ASSERT_TRUE(cn.ok()) << cn.error().text();
  EXPECT_EQ((*cn)->GetRecodeSize(), 2);
  auto us = NewGEOIP("us", "P", false, false);
  ASSERT_TRUE(us.ok());
  constant::Metadata m{};
  // A private address, but the fixture files it under "cn"; the local ranges matter just to a
  // "lan" rule.
  m.DstIP = make_address("10.0.1.9");
  EXPECT_FALSE((*us)->Match(m, {}).first);
  EXPECT_FALSE(m.DstGeoIP);  // a miss is not remembered
  EXPECT_TRUE((*cn)->Match(m, {}).first);
  ASSERT_TRUE(m.DstGeoIP);
  // The cached entry is the rule's own lower-cased payload, not a code read from a database.
  EXPECT_EQ(*m.DstGeoIP, std::vector<std::string>{"cn"});
  auto not_cn = NewGEOIP("!cn", "P", false, false);
  ASSERT_TRUE(not_cn.ok());
  EXPECT_TRUE((*not_cn)->MatchIp(make_address("8.8.8.8")));
  // The same address range that satisfies "cn" must fail its negation.
  EXPECT_FALSE((*not_cn)->MatchIp(make_address("10.0.0.1")));
}

}  // namespace
}  // namespace tarsel::rules::common
