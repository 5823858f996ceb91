#include "config/matchers.h"

#include <algorithm>
#include <cctype>

#include "common/utils/text.h"
#include "constant/provider/types.h"
#include "log/log.h"

namespace tarsel::config {

namespace {

using constant::provider::RuleBehavior;

// The piece after the first colon and before a second one.
std::string AfterPrefix(const std::string& entry) {
  const std::vector<std::string> pieces = SplitText(entry, ':');
  return pieces.size() > 1 ? pieces[1] : std::string();
}

Error MissingParser(std::string_view what) {
  return Errorf("%s matchers are not available", what);
}

// A matcher of one kind over the named rule set, made by the parser `make`: an error when the set
// is missing or holds the other kind (`other`); a classical set is taken with a warning, as only
// its rules of the kind (`contains`) can match.
template <class Matcher>
Result<Matcher> RuleSetMatcher(
    const std::string& name, const std::string& label, const RuleProviderMap& rule_providers,
    RuleBehavior other, std::string_view expect, std::string_view contains,
    const std::function<Matcher(const RuleProviderPtr&, const std::string&)>& make) {
  auto it = rule_providers.find(name);
  if (it == rule_providers.end()) return Errorf("not found rule-set: %s", name);
  const RuleBehavior behavior = it->second->Behavior();
  const std::string behavior_name = constant::provider::String(behavior);
  if (behavior == other) {
    return Errorf("rule provider type error, expect %s,actual %s", expect, behavior_name);
  }
  if (behavior == RuleBehavior::Classical) {
    log::Warnln("%s provider is %s, only matching it contain %s rule", name, behavior_name,
                contains);
  }
  if (!make) return MissingParser("rule-set");
  return make(it->second, label);
}

bool PrefixContains(const Prefix& p, const boost::asio::ip::address& ip) {
  if (p.address.is_v4() != ip.is_v4()) return false;
  if (ip.is_v4()) {
    const uint32_t a = p.address.to_v4().to_uint();
    const uint32_t b = ip.to_v4().to_uint();
    const uint32_t mask = p.bits == 0 ? 0 : ~uint32_t{0} << (32 - p.bits);
    return (a & mask) == (b & mask);
  }
  const auto a = p.address.to_v6().to_bytes();
  const auto b = ip.to_v6().to_bytes();
  int bits = p.bits;
  for (size_t i = 0; i < a.size() && bits > 0; ++i, bits -= 8) {
    const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitText(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    out.emplace_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

Error PrefixSet::Add(std::string_view text) {
  Result<Prefix> p = Prefix::Parse(text);
  if (!p) return p.error();
  prefixes_.push_back(*p);
  return {};
}

bool PrefixSet::MatchIp(const boost::asio::ip::address& ip) const {
  return std::any_of(prefixes_.begin(), prefixes_.end(),
                     [&](const Prefix& p) { return PrefixContains(p, ip); });
}

Result<IpMatcherPtr> ParseIPRuleSet(const std::string& name, const std::string& label,
                                    const RuleProviderMap& rule_providers) {
  return RuleSetMatcher(name, label, rule_providers, RuleBehavior::Domain, "ipcidr", "ip",
                        Parsers().NewIPRuleSetMatcher);
}

Result<DomainMatcherPtr> ParseDomainRuleSet(const std::string& name, const std::string& label,
                                            const RuleProviderMap& rule_providers) {
  return RuleSetMatcher(name, label, rule_providers, RuleBehavior::IPCIDR, "domain", "domain",
                        Parsers().NewDomainRuleSetMatcher);
}

Result<std::vector<IpMatcherPtr>> ParseIPCIDR(const std::vector<std::string>& entries,
                                              std::shared_ptr<PrefixSet> set,
                                              const std::string& label,
                                              const RuleProviderMap& rule_providers) {
  std::vector<IpMatcherPtr> out;
  for (const std::string& entry : entries) {
    const std::string lower = common::utils::AsciiLower(entry);
    if (lower.starts_with("geoip:")) {
      for (const std::string& code : SplitText(AfterPrefix(entry), ',')) {
        if (!Parsers().NewGeoIPMatcher) return MissingParser("GeoIP");
        auto m = Parsers().NewGeoIPMatcher(code, label);
        if (!m) return m.error();
        out.push_back(*m);
      }
    } else if (lower.starts_with("rule-set:")) {
      for (const std::string& name : SplitText(AfterPrefix(entry), ',')) {
        auto m = ParseIPRuleSet(name, label, rule_providers);
        if (!m) return m.error();
        out.push_back(*m);
      }
    } else {
      if (!set) set = std::make_shared<PrefixSet>();
      if (Error err = set->Add(entry)) return err;
    }
  }
  if (set && !set->empty()) out.push_back(set);
  return out;
}

Result<std::vector<DomainMatcherPtr>> ParseDomain(const std::vector<std::string>& entries,
                                                  component::trie::DomainSetBuilder* builder,
                                                  const std::string& label,
                                                  const RuleProviderMap& rule_providers) {
  std::vector<DomainMatcherPtr> out;
  component::trie::DomainSetBuilder own;
  if (builder == nullptr) builder = &own;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    const std::string lower = common::utils::AsciiLower(entry);
    if (lower.starts_with("geosite:")) {
      for (const std::string& code : SplitText(AfterPrefix(entry), ',')) {
        if (!Parsers().NewGeoSiteMatcher) {
          return Errorf("%s[%d] %q: %w", label, i, entry, MissingParser("GeoSite"));
        }
        auto m = Parsers().NewGeoSiteMatcher(code, label);
        if (!m) return Errorf("%s[%d] %q: %w", label, i, entry, m.error());
        out.push_back(*m);
      }
    } else if (lower.starts_with("rule-set:")) {
      for (const std::string& name : SplitText(AfterPrefix(entry), ',')) {
        auto m = ParseDomainRuleSet(name, label, rule_providers);
        if (!m) return Errorf("%s[%d] %q: %w", label, i, entry, m.error());
        out.push_back(*m);
      }
    } else if (Error err = builder->Insert(entry)) {
      return Errorf("%s[%d]: %w", label, i, err);
    }
  }
  if (auto set = builder->Build()) {
    builder->Reset();
    out.push_back(std::make_shared<DomainSetMatcher>(std::move(set)));
  }
  return out;
}

}  // namespace tarsel::config
