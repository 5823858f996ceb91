#pragma once
// RULE-SET: the connection matches the content of a rule provider, found by name among the
// providers of the applied configuration at every match (a provider that is not there never
// matches). As a source rule it tests the connection with source and destination exchanged.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "constant/provider/provider.h"
#include "constant/rule.h"

namespace tarsel::rules::provider {

using ProviderLookup =
    std::function<std::shared_ptr<constant::provider::RuleProvider>(const std::string& name)>;

// How RULE-SET rules find providers; set once when the configuration is parsed.
void SetTunnel(ProviderLookup lookup);

class RuleSet final : public constant::Rule {
 public:
  RuleSet(std::string provider, std::string adapter, bool isSrc, bool noResolve)
      : ruleProviderName_(std::move(provider)),
        adapter_(std::move(adapter)),
        isSrc_(isSrc),
        noResolveIP_(noResolve) {}

  constant::RuleType RuleType() const override { return constant::RuleType::RuleSet; }
  std::string Adapter() const override { return adapter_; }
  std::string Payload() const override { return ruleProviderName_; }
  std::vector<std::string> ProviderNames() const override { return {ruleProviderName_}; }
  // The metadata is exactly as it was afterwards, also for a source rule.
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;

  // The matcher forms: a connection to that host, or to that address, without resolving.
  bool MatchDomain(const std::string& domain) const;
  bool MatchIp(const boost::asio::ip::address& ip) const;

 private:
  const std::string ruleProviderName_;
  const std::string adapter_;
  const bool isSrc_;
  const bool noResolveIP_;
};

std::shared_ptr<RuleSet> NewRuleSet(std::string provider, std::string adapter, bool isSrc,
                                    bool noResolve);

// Matchers over one provider, testing a fresh connection record without resolving.
std::shared_ptr<const constant::DomainMatcher> NewDomainRuleSetMatcher(
    std::shared_ptr<constant::provider::RuleProvider> provider);
std::shared_ptr<const constant::IpMatcher> NewIPRuleSetMatcher(
    std::shared_ptr<constant::provider::RuleProvider> provider);

}  // namespace tarsel::rules::provider
