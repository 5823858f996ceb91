#pragma once
// Stand-ins for the parsers the engine does not have yet (providers, rule sets, geodata) and a
// proxy type "fake" that needs no server. Proxies, groups and listeners are parsed for real.
#include <memory>
#include <string>
#include <vector>

#include "adapter/parser.h"
#include "adapter/proxy.h"
#include "config/section_parsers.h"
#include "constant/fake_proxy_for_test.h"
#include "constant/provider/fake_proxy_provider_for_test.h"
#include "rules/parser.h"

namespace tarsel::config::testing {

using constant::provider::testing::FakeProxyProvider;
using constant::testing::FakeProxy;

class FakeRuleProvider : public constant::provider::RuleProvider {
 public:
  FakeRuleProvider(std::string name, constant::provider::RuleBehavior behavior)
      : name_(std::move(name)), behavior_(behavior) {}
  constant::Task<Error> Initial() override { co_return Error{}; }
  std::string Name() const override { return name_; }
  constant::provider::ProviderType Type() const override {
    return constant::provider::ProviderType::Rule;
  }
  constant::Task<Error> Update() override { co_return Error{}; }
  constant::provider::VehicleType VehicleType() const override {
    return constant::provider::VehicleType::Inline;
  }
  constant::provider::RuleBehavior Behavior() const override { return behavior_; }
  int Count() const override { return 0; }
  bool Match(constant::Metadata&, const constant::RuleMatchHelper&) override { return false; }
  std::shared_ptr<void> Strategy() const override { return nullptr; }

 private:
  std::string name_;
  constant::provider::RuleBehavior behavior_;
};

// A RULE-SET rule over the provider named by its payload (the real one needs rule providers).
class FakeRuleSetRule : public constant::Rule {
 public:
  FakeRuleSetRule(std::string provider, std::string target)
      : provider_(std::move(provider)), target_(std::move(target)) {}
  std::string Adapter() const override { return target_; }
  std::pair<bool, std::string> Match(constant::Metadata&,
                                     const constant::RuleMatchHelper&) override {
    return {false, ""};
  }
  std::string Payload() const override { return provider_; }
  std::vector<std::string> ProviderNames() const override { return {provider_}; }
  constant::RuleType RuleType() const override { return constant::RuleType::RuleSet; }

 private:
  std::string provider_;
  std::string target_;
};

class FakeDomainMatcher : public constant::DomainMatcher {
 public:
  explicit FakeDomainMatcher(std::string what) : what(std::move(what)) {}
  bool MatchDomain(const std::string&) const override { return false; }
  std::string what;
};

class FakeIpMatcher : public constant::IpMatcher {
 public:
  explicit FakeIpMatcher(std::string what) : what(std::move(what)) {}
  bool MatchIp(const boost::asio::ip::address&) const override { return false; }
  std::string what;
};

// Installs the doubles for the parsers the engine does not have yet into Parsers(), registers
// the proxy type "fake" with the real proxy parser, and restores the earlier table on
// destruction.
class InstalledDoubles {
 public:
  InstalledDoubles();
  ~InstalledDoubles();

 private:
  SectionParsers saved_;
};

namespace doubles_detail {

inline std::string Text(const Mapping& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end() || it->second.kind() != common::structure::Value::Kind::String) return "";
  return it->second.AsString();
}

}  // namespace doubles_detail

using doubles_detail::Text;

inline InstalledDoubles::InstalledDoubles() : saved_(Parsers()) {
  SectionParsers& p = Parsers();
  adapter::RegisterProxyType(
      "fake",
      [](const common::structure::Value& entry,
         const adapter::ProxyOption&) -> Result<std::shared_ptr<constant::ProxyAdapter>> {
        auto text = [&](std::string_view key) {
          const auto* v = entry.Find(key);
          return v && v->kind() == common::structure::Value::Kind::String ? v->AsString()
                                                                          : std::string();
        };
        auto proxy = std::make_shared<constant::testing::FakeProxy>(
            text("name"), constant::AdapterType::Shadowsocks);
        proxy->dialer_proxy = text("dialer-proxy");
        return std::shared_ptr<constant::ProxyAdapter>(std::move(proxy));
      });
  p.ParseProxyProvider = [](const std::string& name, const Mapping&) -> Result<ProxyProviderPtr> {
    return ProxyProviderPtr(std::make_shared<FakeProxyProvider>(
        name, FakeProxyProvider::ProxyList{}, constant::provider::VehicleType::Compatible));
  };
  p.ParseRuleProvider = [](const std::string& name, const Mapping& m) -> Result<RuleProviderPtr> {
    auto behavior = constant::provider::ParseBehavior(Text(m, "behavior"));
    if (!behavior) return behavior.error();
    return RuleProviderPtr(std::make_shared<FakeRuleProvider>(name, *behavior));
  };
  p.ParseRule = [](const std::string& type, const std::string& payload, const std::string& target,
                   const std::vector<std::string>& params,
                   const SubRulesPtr& sub_rules) -> Result<RulePtr> {
    if (type == "RULE-SET") return RulePtr(std::make_shared<FakeRuleSetRule>(payload, target));
    return rules::ParseRule(type, payload, target, params, sub_rules);
  };
  p.NewGeoSiteMatcher = [](const std::string& code,
                           const std::string& label) -> Result<DomainMatcherPtr> {
    if (code == "missing") return Error::New("can't find site missing");
    return DomainMatcherPtr(std::make_shared<FakeDomainMatcher>("geosite:" + code + "@" + label));
  };
  p.NewGeoIPMatcher = [](const std::string& code,
                         const std::string& label) -> Result<IpMatcherPtr> {
    return IpMatcherPtr(std::make_shared<FakeIpMatcher>("geoip:" + code + "@" + label));
  };
  p.NewDomainRuleSetMatcher = [](const RuleProviderPtr& provider,
                                 const std::string& label) -> DomainMatcherPtr {
    return std::make_shared<FakeDomainMatcher>("rule-set:" + provider->Name() + "@" + label);
  };
  p.NewIPRuleSetMatcher = [](const RuleProviderPtr& provider,
                             const std::string& label) -> IpMatcherPtr {
    return std::make_shared<FakeIpMatcher>("rule-set:" + provider->Name() + "@" + label);
  };
  p.InterfaceAddresses = []() -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1/8", "192.168.1.5/24", "169.254.3.4/16", "fe80::1/64",
                                    "2001:db8::5/64"};
  };
}

inline InstalledDoubles::~InstalledDoubles() {
  Parsers() = saved_;
}

}  // namespace tarsel::config::testing
