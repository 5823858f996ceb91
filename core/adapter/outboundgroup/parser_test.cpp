#include "adapter/outboundgroup/parser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapter/name_pattern.h"
#include "adapter/outbound/builtin.h"
#include "adapter/outbound/register.h"
#include "adapter/outboundgroup/group_base.h"
#include "adapter/outboundgroup/selector.h"
#include "adapter/parser.h"
#include "adapter/provider/compatible_provider.h"
#include "adapter/provider/health_check.h"
#include "adapter/proxy.h"
#include "common/structure/value.h"
#include "constant/provider/fake_proxy_provider_for_test.h"

namespace tarsel::adapter::outboundgroup {
namespace {

using constant::AdapterType;
using ProxyPtr = std::shared_ptr<constant::Proxy>;
using constant::provider::testing::FakeProxyProvider;

ProxyPtr BuiltIn(const std::string& name, AdapterType type) {
  return adapter::NewProxy(outbound::NewBuiltIn(name, type));
}

std::vector<std::string> ProxyNames(const std::vector<ProxyPtr>& proxies) {
  std::vector<std::string> out;
  for (const auto& p : proxies)
    out.push_back(p->Name());
  return out;
}

// The proxies, providers and name lists a configuration with proxies US1, HK1, HK2, a group
// "g0" and providers "file" (with a health-check URL), "bare" (without) and "own" (another
// group's list) hands to the parser.
struct Fixture {
  Fixture() {
    proxies["DIRECT"] = BuiltIn("DIRECT", AdapterType::Direct);
    proxies["COMPATIBLE"] = BuiltIn("COMPATIBLE", AdapterType::Compatible);
    proxies["REJECT"] = BuiltIn("REJECT", AdapterType::Reject);
    outbound::RegisterProxyTypes();
    for (const char* name : {"US1", "HK1", "HK2"}) {
      auto entry = common::structure::FromYAML(std::string("{type: socks5, server: 127.0.0.1, "
                                                           "port: 1080, name: ") +
                                               name + "}");
      auto proxy = adapter::ParseProxy(*entry, {});
      EXPECT_TRUE(proxy.ok()) << proxy.error().text();
      proxies[name] = *proxy;
    }
    // Subscription-like providers: "file" with a health-check URL, "bare" without.
    file = std::make_shared<FakeProxyProvider>("file", FakeProxyProvider::ProxyList{proxies["US1"]},
                                               constant::provider::VehicleType::File,
                                               "http://hc.test/generate_204");
    bare =
        std::make_shared<FakeProxyProvider>("bare", FakeProxyProvider::ProxyList{proxies["HK1"]});
    providers["file"] = file;
    providers["bare"] = bare;
    auto hc = std::make_shared<provider::HealthCheck>(std::vector<ProxyPtr>{proxies["DIRECT"]}, "",
                                                      0, 0, true, provider::Ranges{});
    providers["own"] = *provider::NewCompatibleProvider("own", {proxies["DIRECT"]}, hc);
    GroupBaseOption option;
    option.Name = "g0";
    option.EmptyFallback = proxies["COMPATIBLE"];
    option.Providers = {providers["own"]};
    proxies["g0"] = adapter::NewProxy(*NewSelector("", std::move(option), false, ""));
  }

  Result<ProxyPtr> Parse(std::string_view yaml) {
    auto entry = common::structure::FromYAML(yaml);
    EXPECT_TRUE(entry.ok()) << yaml;
    return ParseProxyGroup(*entry, proxies, providers, all_proxies, all_providers);
  }

  GroupProxyMap proxies;
  GroupProviderMap providers;
  std::shared_ptr<FakeProxyProvider> file;
  std::shared_ptr<FakeProxyProvider> bare;
  std::vector<std::string> all_proxies = {"US1", "HK1", "HK2"};
  std::vector<std::string> all_providers = {"bare", "file"};
};

struct GroupCase {
  std::string label;
  std::string yaml;
  AdapterType type = AdapterType::Selector;
  // Names of the group's own provider, then the names of the "use" providers.
  std::vector<std::string> own;
  std::vector<std::string> providers;
  std::string error;  // exact text; a prefix when it ends in "..."
};

void PrintTo(const GroupCase& c, std::ostream* os) {
  *os << c.label;
}

class GroupTableTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupTableTest, BuildsOrFailsWithExactText) {
  const GroupCase& c = GetParam();
  Fixture f;
  auto group = f.Parse(c.yaml);
  if (!c.error.empty()) {
    ASSERT_FALSE(group.ok()) << c.label;
    const std::string text = group.error().text();
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, c.error);
    }
    return;
  }
  ASSERT_TRUE(group.ok()) << group.error().text();
  EXPECT_EQ((*group)->Type(), c.type);
  auto base = std::dynamic_pointer_cast<GroupBase>((*group)->Adapter());
  ASSERT_NE(base, nullptr);
  std::vector<std::string> provider_names;
  for (const auto& p : base->Providers())
    provider_names.push_back(p->Name());
  EXPECT_EQ(provider_names, c.providers);
  const std::string name = (*group)->Name();
  if (c.own.empty()) {
    EXPECT_FALSE(f.providers.contains(name) && provider_names.front() == name);
  } else {
    ASSERT_TRUE(f.providers.contains(name));
    EXPECT_EQ(ProxyNames(f.providers[name]->Proxies()), c.own);
  }
}

const std::string kExpectedStatusError = [] {
  auto r = common::utils::NewUnsignedRanges<uint16_t>("2xx");
  return r.ok() ? std::string("?") : "g: " + r.error().text();
}();

INSTANTIATE_TEST_SUITE_P(
    Entries, GroupTableTest,
    ::testing::Values(
        GroupCase{"select",
                  "{name: g, type: select, proxies: [US1, DIRECT]}",
                  AdapterType::Selector,
                  {"US1", "DIRECT"},
                  {"g"},
                  ""},
        GroupCase{"url_test",
                  "{name: g, type: url-test, proxies: [US1], tolerance: 50}",
                  AdapterType::URLTest,
                  {"US1"},
                  {"g"},
                  ""},
        GroupCase{"fallback",
                  "{name: g, type: fallback, proxies: [HK1, g0], use: [file]}",
                  AdapterType::Fallback,
                  {"HK1", "g0"},
                  {"g", "file"},
                  ""},
        GroupCase{"load_balance_use_only",
                  "{name: g, type: load-balance, use: [bare, file], "
                  "strategy: round-robin}",
                  AdapterType::LoadBalance,
                  {},
                  {"bare", "file"},
                  ""},
        GroupCase{"include_all_filter",
                  "{name: g, type: select, proxies: [DIRECT], include-all: true, filter: HK}",
                  AdapterType::Selector,
                  {"DIRECT", "HK1", "HK2"},
                  {"g", "bare", "file"},
                  ""},
        GroupCase{"include_all_proxies_two_patterns",
                  "{name: g, type: select, include-all-proxies: true, filter: 'HK`1'}",
                  AdapterType::Selector,
                  {"US1", "HK1", "HK1", "HK2"},
                  {"g"},
                  ""},
        GroupCase{"include_all_nothing_matches",
                  "{name: g, type: select, include-all-proxies: true, filter: XX}",
                  AdapterType::Selector,
                  {"COMPATIBLE"},
                  {"g"},
                  ""},
        GroupCase{"include_all_providers_replaces_use",
                  "{name: g, type: select, use: [nope], include-all-providers: true}",
                  AdapterType::Selector,
                  {},
                  {"bare", "file"},
                  ""},
        GroupCase{"no_type", "{name: g, proxies: [US1]}", {}, {}, {}, "format error"},
        GroupCase{
            "empty_name", "{name: '', type: select, proxies: [US1]}", {}, {}, {}, "format error"},
        GroupCase{
            "undecodable", "{name: g, type: select, proxies: {a: b}}", {}, {}, {}, "format error"},
        GroupCase{"fallback_is_group",
                  "{name: g, type: select, proxies: [US1], empty-fallback: g0}",
                  {},
                  {},
                  {},
                  "g: empty fallback proxy 'g0' not found"},
        GroupCase{"fallback_missing",
                  "{name: g, type: select, proxies: [US1], empty-fallback: nope}",
                  {},
                  {},
                  {},
                  "g: empty fallback proxy 'nope' not found"},
        GroupCase{"nothing_listed",
                  "{name: g, type: select, proxies: []}",
                  {},
                  {},
                  {},
                  "g: `use` or `proxies` missing"},
        GroupCase{"bad_status",
                  "{name: g, type: select, proxies: [US1], expected-status: 2xx}",
                  {},
                  {},
                  {},
                  kExpectedStatusError},
        GroupCase{"use_missing",
                  "{name: g, type: select, use: [nope]}",
                  {},
                  {},
                  {},
                  "g: 'nope' not found"},
        GroupCase{"use_group_list",
                  "{name: g, type: select, use: [own]}",
                  {},
                  {},
                  {},
                  "g: proxy group own can't contains in `use`"},
        GroupCase{"proxy_missing",
                  "{name: g, type: select, proxies: [US1, nope]}",
                  {},
                  {},
                  {},
                  "g: 'nope' not found"},
        GroupCase{"duplicate_provider",
                  "{name: file, type: select, proxies: [US1]}",
                  {},
                  {},
                  {},
                  "file: duplicate provider name"},
        GroupCase{"relay",
                  "{name: g, type: relay, proxies: [US1]}",
                  {},
                  {},
                  {},
                  "unsupported type: The group [g] with relay type was removed, please using "
                  "dialer-proxy instead"},
        GroupCase{"unknown_type",
                  "{name: g, type: chain, proxies: [US1]}",
                  {},
                  {},
                  {},
                  "unsupported type: chain"},
        GroupCase{"bad_strategy",
                  "{name: g, type: load-balance, proxies: [US1], strategy: random}",
                  {},
                  {},
                  {},
                  "unsupported strategy: random"},
        GroupCase{"bad_filter",
                  "{name: g, type: url-test, proxies: [US1], filter: 'a`('}",
                  {},
                  {},
                  {},
                  "g: invalid filter regex: ..."},
        GroupCase{"bad_include_filter",
                  "{name: g, type: select, include-all-proxies: true, filter: '('}",
                  {},
                  {},
                  {},
                  "g: invalid filter regex: ..."},
        GroupCase{"bad_exclude_filter",
                  "{name: g, type: fallback, proxies: [US1], exclude-filter: '['}",
                  {},
                  {},
                  {},
                  "g: invalid excludeFilter regex: ..."}),
    [](const auto& info) { return info.param.label; });

TEST(GroupParserTest, TestUrlAndExpectedStatusAreSettled) {
  Fixture f;
  // Own proxies and no url: the default URL on the group and on its health check.
  auto auto_group = f.Parse("{name: a, type: url-test, proxies: [US1], expected-status: ' 204 '}");
  ASSERT_TRUE(auto_group.ok()) << auto_group.error().text();
  EXPECT_EQ(f.providers["a"]->HealthCheckURL(), kDefaultTestURL);
  const std::string json = (*auto_group)->MarshalJSON();
  EXPECT_NE(json.find(std::string("\"testUrl\":\"") + kDefaultTestURL + "\""), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"expectedStatus\":\"204\""), std::string::npos) << json;

  // An empty expected status is stored as "*".
  auto any = f.Parse("{name: b, type: fallback, proxies: [US1], expected-status: '  '}");
  ASSERT_TRUE(any.ok()) << any.error().text();
  EXPECT_NE((*any)->MarshalJSON().find("\"expectedStatus\":\"*\""), std::string::npos);

  // No url of its own: the first provider URL, and no extra task registered.
  auto from_provider = f.Parse("{name: c, type: fallback, use: [bare, file]}");
  ASSERT_TRUE(from_provider.ok()) << from_provider.error().text();
  EXPECT_NE((*from_provider)->MarshalJSON().find("\"testUrl\":\"http://hc.test/generate_204\""),
            std::string::npos);
  EXPECT_TRUE(f.file->tasks.empty());
  EXPECT_TRUE(f.bare->tasks.empty());

  // With its own url: a task on every "use" provider with the filter and interval.
  auto own_url = f.Parse(
      "{name: d, type: url-test, use: [file], url: 'http://x.test/', filter: US, interval: 60}");
  ASSERT_TRUE(own_url.ok()) << own_url.error().text();
  EXPECT_EQ(f.file->tasks, std::vector<std::string>{"http://x.test/|US|60"});
}

TEST(GroupParserTest, OwnProviderStaysStoredWhenALaterStepFails) {
  Fixture f;
  auto group = f.Parse("{name: g, type: load-balance, proxies: [US1], strategy: random}");
  ASSERT_FALSE(group.ok());
  ASSERT_TRUE(f.providers.contains("g"));
  EXPECT_EQ(f.providers["g"]->VehicleType(), constant::provider::VehicleType::Compatible);
}

}  // namespace
}  // namespace tarsel::adapter::outboundgroup
