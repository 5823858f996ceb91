/*
 * Matches connections against rule providers that are looked up by name through one process-wide
 * function, which SetTunnel replaces atomically. RuleSet keeps just the name and repeats the
 * lookup on each test, whereas the two matcher classes hold their provider directly. Until
 * SetTunnel has stored a lookup, a RuleSet matches nothing.
 */
#include "rules/provider/rule_set.h"

#include <atomic>

namespace tarsel::rules::provider {

namespace {

std::shared_ptr<const ProviderLookup>& LookupSlot() {
  // Never destroyed: rules may still match on engine threads while the process exits.
  static auto* slot = new std::shared_ptr<const ProviderLookup>();
  return *slot;
}

std::shared_ptr<constant::provider::RuleProvider> getProvider(const std::string& name) {
  // The local pointer keeps the function alive during the call below, even if SetTunnel stores
  // another one meanwhile.
  auto lookup = std::atomic_load(&LookupSlot());
  // Covers a slot not filled yet as well as an empty std::function, whose call would throw.
  if (!lookup || !*lookup) return nullptr;
  return (*lookup)(name);
}

// Exchanges source and destination for the length of one test, also when it throws.
class SwappedSides {
 public:
  explicit SwappedSides(constant::Metadata& m) : m_(m) { m_.SwapSrcDst(); }
  ~SwappedSides() { m_.SwapSrcDst(); }
  // A copy would swap once more on destruction and leave the sides exchanged.
  SwappedSides(const SwappedSides&) = delete;
  SwappedSides& operator=(const SwappedSides&) = delete;

 private:
  constant::Metadata& m_;
};

class DomainRuleSetMatcher final : public constant::DomainMatcher {
 public:
  explicit DomainRuleSetMatcher(std::shared_ptr<constant::provider::RuleProvider> p)
      : provider_(std::move(p)) {}
  bool MatchDomain(const std::string& domain) const override {
    constant::Metadata m{};
    // Nothing but the host is set, so the provider judges the name alone.
    m.Host = domain;
    return provider_->Match(m, {});
  }

 private:
  std::shared_ptr<constant::provider::RuleProvider> provider_;
};

class IPRuleSetMatcher final : public constant::IpMatcher {
 public:
  explicit IPRuleSetMatcher(std::shared_ptr<constant::provider::RuleProvider> p)
      : provider_(std::move(p)) {}
  bool MatchIp(const boost::asio::ip::address& ip) const override {
    constant::Metadata m{};
    m.DstIP = ip;
    return provider_->Match(m, {});
  }

 private:
  std::shared_ptr<constant::provider::RuleProvider> provider_;
};

}  // namespace

void SetTunnel(ProviderLookup lookup) {
  std::atomic_store(&LookupSlot(), std::make_shared<const ProviderLookup>(std::move(lookup)));
}

std::pair<bool, std::string> RuleSet::Match(constant::Metadata& metadata,
                                            const constant::RuleMatchHelper& helper) {
  auto provider = getProvider(ruleProviderName_);
  if (!provider) return {false, adapter_};
  if (isSrc_) {
    // A source rule drops the resolver whatever noResolveIP_ says, since the side under test is
    // the source. Working on a copy leaves the caller's helper able to resolve.
    constant::RuleMatchHelper without_resolve = helper;
    without_resolve.ResolveIP = nullptr;
    SwappedSides swapped(metadata);
    // The result is computed before swapped is destroyed, so the provider sees the exchanged sides
    // and the caller gets them back in place.
    return {provider->Match(metadata, without_resolve), adapter_};
  }
  // The helper is copied only when there is a resolver to remove.
  if (noResolveIP_ && helper.ResolveIP) {
    constant::RuleMatchHelper without_resolve = helper;
    without_resolve.ResolveIP = nullptr;
    return {provider->Match(metadata, without_resolve), adapter_};
  }
  return {provider->Match(metadata, helper), adapter_};
}

bool RuleSet::MatchDomain(const std::string& domain) const {
  auto provider = getProvider(ruleProviderName_);
  if (!provider) return false;
  constant::Metadata m{};
  m.Host = domain;
  return provider->Match(m, {});
}

bool RuleSet::MatchIp(const boost::asio::ip::address& ip) const {
  auto provider = getProvider(ruleProviderName_);
  if (!provider) return false;
  constant::Metadata m{};
  // The address goes in as the destination, also for a RuleSet made with isSrc.
  m.DstIP = ip;
  return provider->Match(m, {});
}

std::shared_ptr<RuleSet> NewRuleSet(std::string provider, std::string adapter, bool isSrc,
                                    bool noResolve) {
  return std::make_shared<RuleSet>(std::move(provider), std::move(adapter), isSrc, noResolve);
}

std::shared_ptr<const constant::DomainMatcher> NewDomainRuleSetMatcher(
    std::shared_ptr<constant::provider::RuleProvider> provider) {
  return std::make_shared<DomainRuleSetMatcher>(std::move(provider));
}

std::shared_ptr<const constant::IpMatcher> NewIPRuleSetMatcher(
    std::shared_ptr<constant::provider::RuleProvider> provider) {
  return std::make_shared<IPRuleSetMatcher>(std::move(provider));
}

}  // namespace tarsel::rules::provider
