#include "config/dns_section.h"

#include <array>

#include "common/utils/text.h"
#include "component/trie/domain.h"
#include "config/range_check.h"
#include "constant/provider/types.h"
#include "log/log.h"

namespace tarsel::config {

namespace {

using common::structure::ScalarText;
using common::structure::Value;

bool IsIP(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(text), ec);
  return !ec;
}

// The server is given by a literal address (or is the system resolver).
bool PureIP(const NameServer& ns) {
  if (ns.Net == "system") return true;
  if (auto hp = SplitHostPort(ns.Addr); hp && IsIP(hp->first)) return true;
  if (auto u = ServerURL::Parse(ns.Addr)) {
    if (IsIP(u->Host)) return true;
    if (auto hp = SplitHostPort(u->Host); hp && IsIP(hp->first)) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 8> kFakeIPRuleTypes = {
    "DOMAIN",          "DOMAIN-SUFFIX", "DOMAIN-KEYWORD", "DOMAIN-REGEX",
    "DOMAIN-WILDCARD", "GEOSITE",       "RULE-SET",       "MATCH"};

}  // namespace

Result<std::vector<std::string>> ToStringList(const Value& value) {
  if (auto text = ScalarText(value); text && value.kind() == Value::Kind::String) {
    return std::vector<std::string>{*text};
  }
  if (value.kind() == Value::Kind::List) {
    std::vector<std::string> out;
    for (const Value& item : value.AsList()) {
      auto text = ScalarText(item);
      if (!text) return Error::New("value format error, must be string or array");
      out.push_back(*text);
    }
    return out;
  }
  return Error::New("value format error, must be string or array");
}

Result<std::vector<Policy>> ParseNameServerPolicy(const Value& policy, const std::string& section,
                                                  const RuleProviderMap& rule_providers,
                                                  bool respect_rules, bool prefer_h3) {
  std::vector<Policy> out;
  if (policy.kind() != Value::Kind::Map) return out;
  size_t j = 0;
  for (const auto& entry : policy.AsMap()) {
    auto key_text = ScalarText(entry.key);
    const std::string key = key_text.value_or("");
    auto texts = ToStringList(entry.value);
    if (!texts) return texts.error();
    auto servers = ParseNameServer(*texts, respect_rules, prefer_h3);
    if (!servers) return servers.error();

    const std::string lower = common::utils::AsciiLower(key);
    std::vector<std::string> items;
    auto prefixed = [&](std::string_view prefix) {
      const std::vector<std::string> parts = SplitText(key, ':');
      const std::string codes = parts.size() > 1 ? parts[1] : std::string();
      for (const std::string& code : SplitText(codes, ','))
        items.push_back(std::string(prefix) + code);
    };
    if (key.find(',') != std::string::npos) {
      if (lower.starts_with("geosite:")) {
        prefixed("geosite:");
      } else if (lower.starts_with("rule-set:")) {
        prefixed("rule-set:");
      } else {
        items = SplitText(key, ',');
      }
    } else if (lower.starts_with("geosite:")) {
      items.push_back("geosite:" + key.substr(8));
    } else if (lower.starts_with("rule-set:")) {
      items.push_back("rule-set:" + key.substr(9));
    } else {
      items.push_back(key);
    }

    for (const std::string& item : items) {
      Policy p;
      p.NameServers = *servers;
      if (item.starts_with("rule-set:")) {
        auto m = ParseDomainRuleSet(item.substr(9), section, rule_providers);
        if (!m) return m.error();
        p.Matcher = *m;
      } else if (item.starts_with("geosite:")) {
        if (!Parsers().NewGeoSiteMatcher) return Error::New("GeoSite matchers are not available");
        auto m = Parsers().NewGeoSiteMatcher(item.substr(8), section);
        if (!m) return m.error();
        p.Matcher = *m;
      } else {
        if (auto ok = component::trie::ValidAndSplitDomain(item); !ok) {
          return Errorf("%s[%d]: %w", section, j, ok.error());
        }
        p.Domain = item;
      }
      out.push_back(std::move(p));
      ++j;
    }
  }
  return out;
}

Result<RuleList> ParseFakeIPRules(const std::vector<std::string>& entries,
                                  const RuleProviderMap& rule_providers) {
  RuleList out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    rules::common::RulePayload line = rules::common::ParseRulePayload(entry, true);
    const std::string action = common::utils::AsciiLower(line.target);
    if (action != "fake-ip" && action != "real-ip") {
      return Errorf(
          "dns.fake-ip-filter[%d] [%s] error: invalid action '%s', must be 'fake-ip' or "
          "'real-ip'",
          i, entry, line.target);
    }
    const std::string type_as_written = SplitText(entry, ',')[0];
    if (std::find(kFakeIPRuleTypes.begin(), kFakeIPRuleTypes.end(), line.type) ==
        kFakeIPRuleTypes.end()) {
      return Errorf(
          "dns.fake-ip-filter[%d] [%s] error: rule type '%s' not supported, only domain-based "
          "rules allowed",
          i, entry, type_as_written);
    }
    if (line.type == "RULE-SET") {
      auto it = rule_providers.find(line.payload);
      if (it == rule_providers.end()) {
        return Errorf("dns.fake-ip-filter[%d] [%s] error: rule-set '%s' not found", i, entry,
                      line.payload);
      }
      const auto behavior = it->second->Behavior();
      const std::string behavior_name = constant::provider::String(behavior);
      if (behavior == constant::provider::RuleBehavior::IPCIDR) {
        return Errorf(
            "dns.fake-ip-filter[%d] [%s] error: rule-set behavior is %s, must be domain or "
            "classical",
            i, entry, behavior_name);
      }
      if (behavior == constant::provider::RuleBehavior::Classical) {
        log::Warnln("%s provider is %s, only matching domain rules in fake-ip-filter", line.payload,
                    behavior_name);
      }
    }
    line.target = action;
    if (!Parsers().ParseRule) {
      return Errorf("dns.fake-ip-filter[%d] [%s] error: %w", i, entry,
                    Error::New("rules are not available"));
    }
    auto rule = Parsers().ParseRule(line.type, line.payload, line.target, line.params, nullptr);
    if (!rule) return Errorf("dns.fake-ip-filter[%d] [%s] error: %w", i, entry, rule.error());
    out.push_back(*rule);
  }
  return out;
}

Result<DNS> ParseDNS(const RawConfig& raw, const RuleProviderMap& rule_providers) {
  const RawDNS& cfg = raw.DNS;
  if (cfg.Enable && cfg.NameServer.empty()) {
    return Error::New("if DNS configuration is turned on, NameServer cannot be empty");
  }
  if (cfg.RespectRules && cfg.ProxyServerNameserver.empty()) {
    return Error::New(
        "if \xe2\x80\x9crespect-rules\xe2\x80\x9d is turned on, "
        "\xe2\x80\x9cproxy-server-nameserver\xe2\x80\x9d cannot be empty");
  }
  if (Error err = CheckRange("dns.cache-max-size", cfg.CacheMaxSize, 0, INT32_MAX)) return err;
  if (Error err = CheckRange("dns.listen-routing-mark", cfg.ListenRoutingMark, 0, UINT32_MAX)) {
    return err;
  }
  DNS dns;
  dns.Enable = cfg.Enable;
  dns.PreferH3 = cfg.PreferH3;
  dns.IPv6 = cfg.IPv6;
  dns.IPv6Timeout = cfg.IPv6Timeout;
  dns.UseHosts = cfg.UseHosts;
  dns.UseSystemHosts = cfg.UseSystemHosts;
  dns.Listen = cfg.Listen;
  dns.ListenRoutingMark = cfg.ListenRoutingMark;
  dns.EnhancedMode = cfg.EnhancedMode;
  dns.CacheAlgorithm = cfg.CacheAlgorithm;
  dns.CacheMaxSize = cfg.CacheMaxSize;

  auto main = ParseNameServer(cfg.NameServer, cfg.RespectRules, cfg.PreferH3);
  if (!main) return main.error();
  dns.NameServer = std::move(*main);
  auto fallback = ParseNameServer(cfg.Fallback, cfg.RespectRules, cfg.PreferH3);
  if (!fallback) return fallback.error();
  dns.Fallback = std::move(*fallback);
  if (cfg.NameServerPolicy) {
    auto p = ParseNameServerPolicy(*cfg.NameServerPolicy, "dns.nameserver-policy", rule_providers,
                                   cfg.RespectRules, cfg.PreferH3);
    if (!p) return p.error();
    dns.NameServerPolicy = std::move(*p);
  }
  auto proxy_server = ParseNameServer(cfg.ProxyServerNameserver, false, cfg.PreferH3);
  if (!proxy_server) return proxy_server.error();
  dns.ProxyServerNameserver = std::move(*proxy_server);
  if (cfg.ProxyServerNameserverPolicy) {
    auto p = ParseNameServerPolicy(*cfg.ProxyServerNameserverPolicy,
                                   "dns.proxy-server-nameserver-policy", rule_providers, false,
                                   cfg.PreferH3);
    if (!p) return p.error();
    dns.ProxyServerPolicy = std::move(*p);
  }
  if (!dns.ProxyServerPolicy.empty() && dns.ProxyServerNameserver.empty()) {
    return Error::New(
        "disallow empty `proxy-server-nameserver` when `proxy-server-nameserver-policy` is set");
  }
  auto direct = ParseNameServer(cfg.DirectNameServer, false, cfg.PreferH3);
  if (!direct) return direct.error();
  dns.DirectNameServer = std::move(*direct);
  dns.DirectFollowPolicy = cfg.DirectNameServerFollowPolicy;

  if (cfg.DefaultNameserver.empty()) {
    return Error::New("default nameserver should have at least one nameserver");
  }
  auto defaults = ParseNameServer(cfg.DefaultNameserver, false, cfg.PreferH3);
  if (!defaults) return defaults.error();
  for (const NameServer& ns : *defaults) {
    if (!PureIP(ns)) return Error::New("default nameserver should be pure IP");
  }
  dns.DefaultNameserver = std::move(*defaults);

  if (!cfg.FakeIPRange.empty()) {
    auto p = Prefix::Parse(cfg.FakeIPRange);
    if (!p) return p.error();
    if (!p->address.is_v4()) return Error::New("dns.fake-ip-range must be a IPv4 prefix");
    dns.FakeIPRange = *p;
  }
  if (!cfg.FakeIPRange6.empty()) {
    auto p = Prefix::Parse(cfg.FakeIPRange6);
    if (!p) return p.error();
    if (!p->address.is_v6()) return Error::New("dns.fake-ip-range6 must be a IPv6 prefix");
    dns.FakeIPRange6 = *p;
  }

  if (cfg.EnhancedMode == constant::DNSFakeIP) {
    dns.FakeIPSkipper.Mode = cfg.FakeIPFilterMode;
    if (cfg.FakeIPFilterMode.String() == "rule") {
      auto rules = ParseFakeIPRules(cfg.FakeIPFilter, rule_providers);
      if (!rules) return rules.error();
      dns.FakeIPSkipper.Rules = std::move(*rules);
    } else {
      auto domains = ParseDomain(cfg.FakeIPFilter, nullptr, "dns.fake-ip-filter", rule_providers);
      if (!domains) return domains.error();
      dns.FakeIPSkipper.Host = std::move(*domains);
    }
    dns.FakeIPTTL = cfg.FakeIPTTL;
    dns.StoreFakeIP = raw.Profile.StoreFakeIP;
    auto make_pool = [&](const Prefix& range) -> Result<std::shared_ptr<component::fakeip::Pool>> {
      auto net = component::fakeip::Prefix::Parse(range.String());
      if (!net) return net.error();
      component::fakeip::Options options;
      options.IPNet = *net;
      options.Size = 1000;
      options.Persistence = dns.StoreFakeIP;
      return component::fakeip::Pool::New(options);
    };
    if (dns.FakeIPRange) {
      auto pool = make_pool(*dns.FakeIPRange);
      if (!pool) return pool.error();
      dns.FakeIPPool = std::move(*pool);
    }
    if (dns.FakeIPRange6) {
      auto pool = make_pool(*dns.FakeIPRange6);
      if (!pool) return pool.error();
      dns.FakeIPPool6 = std::move(*pool);
    }
    if (!dns.FakeIPPool && !dns.FakeIPPool6) {
      return Error::New(
          "disallow `fake-ip-range` and `fake-ip-range6` both empty with fake-ip mode");
    }
  }

  if (!cfg.Fallback.empty()) {
    const RawFallbackFilter& ff = cfg.FallbackFilter;
    if (ff.GeoIP) {
      if (!Parsers().NewGeoIPMatcher) {
        return Errorf("load GeoIP dns fallback filter error, %w",
                      Error::New("GeoIP matchers are not available"));
      }
      auto m = Parsers().NewGeoIPMatcher(ff.GeoIPCode, "dns.fallback-filter.geoip");
      if (!m) return Errorf("load GeoIP dns fallback filter error, %w", m.error());
      dns.FallbackIPFilter.push_back(*m);
    }
    if (!ff.IPCIDR.empty()) {
      auto set = std::make_shared<PrefixSet>();
      for (size_t k = 0; k < ff.IPCIDR.size(); ++k) {
        if (Error err = set->Add(ff.IPCIDR[k])) {
          return Errorf("DNS FallbackIP[%d] format error: %w", k, err);
        }
      }
      dns.FallbackIPFilter.push_back(set);
    }
    if (!ff.Domain.empty()) {
      component::trie::DomainSetBuilder builder;
      for (size_t k = 0; k < ff.Domain.size(); ++k) {
        if (Error err = builder.Insert(ff.Domain[k])) {
          return Errorf("DNS FallbackDomain[%d] format error: %w", k, err);
        }
      }
      dns.FallbackDomainFilter.push_back(std::make_shared<DomainSetMatcher>(builder.Build()));
    }
    if (!ff.GeoSite.empty()) {
      log::Warnln(
          "replace fallback-filter.geosite with nameserver-policy, it will be removed in the "
          "future");
      for (size_t k = 0; k < ff.GeoSite.size(); ++k) {
        Result<DomainMatcherPtr> m = Error::New("GeoSite matchers are not available");
        if (Parsers().NewGeoSiteMatcher) {
          m = Parsers().NewGeoSiteMatcher(ff.GeoSite[k], "dns.fallback-filter.geosite");
        }
        if (!m) return Errorf("DNS FallbackGeosite[%d] format error: %w", k, m.error());
        dns.FallbackDomainFilter.push_back(*m);
      }
    }
    dns.FallbackLazyQuery = cfg.FallbackLazyQuery;
  }
  return dns;
}

}  // namespace tarsel::config
