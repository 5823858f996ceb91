// Rule providers and RULE-SET rules through the engine's own parsers.
#include <filesystem>

#include <gtest/gtest.h>

#include "component/geodata/geodata.h"
#include "component/geodata/geodata_fixture.h"
#include "config/config.h"
#include "config/parse_fixture_for_test.h"
#include "constant/path.h"
#include "support/temp_dir.h"
#include "tunnel/tunnel.h"

namespace tarsel::config {
namespace {

class RuleSetsTest : public testing::ParseFixture {
 protected:
  void SetUp() override {
    ParseFixture::SetUp();
    saved_home_ = constant::GetPath().HomeDir();
    constant::GetPath().SetHomeDir(home_.Path());
  }
  void TearDown() override {
    tunnel::DefaultTunnel()->UpdateRules({}, {}, {});
    constant::GetPath().SetHomeDir(saved_home_);
    ParseFixture::TearDown();
  }

  nerovik::testing::TempDir home_{"nv-config-rule-sets"};
  std::string saved_home_;
};

TEST_F(RuleSetsTest, RuleSetRulesMatchTheProvidersOfTheAppliedTables) {
  auto cfg = ParseYAML(R"(
rule-providers:
  names: {type: inline, behavior: domain, payload: ['+.a.example']}
  nets: {type: inline, behavior: ipcidr, payload: [10.0.0.0/8]}
  remote: {type: http, behavior: domain, format: trs, url: 'http://127.0.0.1:9/x.trs'}
rules:
  - RULE-SET,names,REJECT
  - RULE-SET,nets,DIRECT,no-resolve
  - MATCH,DIRECT
)");
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  ASSERT_EQ((*cfg)->RuleProviders.size(), 3u);
  ASSERT_EQ((*cfg)->Rules.size(), 3u);
  EXPECT_EQ((*cfg)->Rules[0]->RuleType(), constant::RuleType::RuleSet);
  EXPECT_EQ((*cfg)->RuleProviders["remote"]->VehicleType(), constant::provider::VehicleType::HTTP);

  // Before the tables are applied no provider can be found: nothing matches.
  constant::Metadata m{};
  m.Host = "x.a.example";
  EXPECT_FALSE((*cfg)->Rules[0]->Match(m, {}).first);
  tunnel::DefaultTunnel()->UpdateRules((*cfg)->Rules, {}, (*cfg)->RuleProviders);
  EXPECT_EQ((*cfg)->Rules[0]->Match(m, {}), std::make_pair(true, std::string("REJECT")));
  m.Host.clear();
  m.DstIP = boost::asio::ip::make_address("10.1.2.3");
  EXPECT_TRUE((*cfg)->Rules[1]->Match(m, {}).first);
}

TEST_F(RuleSetsTest, GeoSiteRulesAndPoliciesReadTheListFile) {
  const auto fixtures =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "component/geodata";
  ASSERT_TRUE(component::geodata::testing::EncodeFixture(fixtures, "GeoSiteList",
                                                         component::geodata::testing::kGeoSiteText,
                                                         home_.File("GeoSite.dat")));
  component::geodata::ClearGeoSiteCache();
  auto cfg = ParseYAML(R"(
dns:
  enable: true
  nameserver: [127.0.0.1]
  nameserver-policy:
    'geosite:cn': 127.0.0.2
rules:
  - GEOSITE,cn@ads,REJECT
  - GEOIP,LAN,DIRECT
  - MATCH,DIRECT
)");
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  constant::Metadata m{};
  m.Host = "myshop.org";
  EXPECT_EQ((*cfg)->Rules[0]->Match(m, {}), std::make_pair(true, std::string("REJECT")));
  component::geodata::ClearGeoSiteCache();
}

TEST_F(RuleSetsTest, ProviderErrorsNameTheEntry) {
  auto cfg = ParseYAML("rule-providers:\n  bad: {type: file, behavior: domain, format: json}\n");
  ASSERT_FALSE(cfg.ok());
  EXPECT_NE(cfg.error().text().find("unsupported format type: json"), std::string::npos)
      << cfg.error().text();
}

}  // namespace
}  // namespace tarsel::config
