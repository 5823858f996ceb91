/*
 * Small YAML texts go through the fixture's ParseYAML, and the resulting configuration is checked
 * for its proxy groups: their types, their members in order and the providers filed under their
 * names. A group with an unknown member must instead fail with an error that tells which group it
 * came from. Members is the helper that looks inside a built group.
 */
#include <gtest/gtest.h>

#include "adapter/outboundgroup/group_base.h"
#include "config/config.h"
#include "config/parse_fixture_for_test.h"

namespace tarsel::config {
namespace {

using ProxyGroupsTest = testing::ParseFixture;

// An adapter that is not a GroupBase gives an empty list, so a proxy of the wrong kind shows up as
// a failed comparison and not as a null dereference.
std::vector<std::string> Members(const ProxyPtr& group) {
  auto base = std::dynamic_pointer_cast<adapter::outboundgroup::GroupBase>(group->Adapter());
  std::vector<std::string> out;
  if (!base) return out;
  for (const auto& p : base->GetProxies(false))
    out.push_back(p->Name());
  return out;
}

TEST_F(ProxyGroupsTest, ConfigurationGroupsAreBuiltByTheGroupParser) {
  auto cfg = ParseYAML(R"(
proxies:
  - {name: s5, type: socks5, server: 127.0.0.1, port: 1080}
proxy-groups:
  - {name: pick, type: select, proxies: [s5, DIRECT]}
  - {name: auto, type: url-test, proxies: [s5]}
  - {name: backup, type: fallback, proxies: [auto, DIRECT]}
  - {name: spread, type: load-balance, proxies: [s5, DIRECT], strategy: round-robin}
rules:
  - MATCH,pick
)");
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  const auto& proxies = (*cfg)->Proxies;
  ASSERT_TRUE(proxies.contains("pick"));
  EXPECT_EQ(proxies.at("pick")->Type(), constant::AdapterType::Selector);
  EXPECT_EQ(Members(proxies.at("pick")), (std::vector<std::string>{"s5", "DIRECT"}));
  EXPECT_EQ(proxies.at("auto")->Type(), constant::AdapterType::URLTest);
  EXPECT_EQ(proxies.at("backup")->Type(), constant::AdapterType::Fallback);
  EXPECT_EQ(Members(proxies.at("backup")), (std::vector<std::string>{"auto", "DIRECT"}));
  EXPECT_EQ(proxies.at("spread")->Type(), constant::AdapterType::LoadBalance);
  // Each group's own list becomes a provider of the configuration, so it is health-checked.
  for (const char* name : {"pick", "auto", "backup", "spread"}) {
    ASSERT_TRUE((*cfg)->Providers.contains(name)) << name;
    EXPECT_EQ((*cfg)->Providers.at(name)->VehicleType(),
              constant::provider::VehicleType::Compatible);
  }
}

TEST_F(ProxyGroupsTest, GroupErrorsCarryThePosition) {
  // Nothing declares nope, whereas DIRECT in the test above resolves without a declaration. The
  // index counts from zero, so this sole group is reported as 0.
  auto cfg = ParseYAML("proxy-groups: [{name: g, type: select, proxies: [nope]}]");
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().text(), "proxy group[0]: g: 'nope' not found");
}

}  // namespace
}  // namespace tarsel::config
