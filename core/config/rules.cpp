#include "config/rules.h"

#include <unordered_set>

#include "component/trie/domain.h"
#include "config/dns_section.h"
#include "config/matchers.h"
#include "log/log.h"
#include "rules/wrapper/rule_wrapper.h"

namespace tarsel::config {

namespace {

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// The configured value as text: a list in brackets with single spaces.
std::string ValueText(const common::structure::Value& v) {
  auto list = ToStringList(v);
  if (!list) return "";
  if (v.kind() == common::structure::Value::Kind::List) return "[" + Join(*list, " ") + "]";
  return list->empty() ? "" : (*list)[0];
}

}  // namespace

Result<ListenerMap> ParseListeners(const RawConfig& raw) {
  ListenerMap out;
  if (!raw.Listeners) return out;
  for (size_t i = 0; i < raw.Listeners->size(); ++i) {
    if (!Parsers().ParseListener) {
      return Errorf("listener %d: %w", i, Error::New("no listener parser"));
    }
    auto listener = Parsers().ParseListener((*raw.Listeners)[i]);
    if (!listener) return Errorf("listener %d: %w", i, listener.error());
    const std::string name = (*listener)->Name();
    if (out.contains(name)) return Errorf("listener %s is the duplicate name", name);
    out[name] = *listener;
  }
  return out;
}

Result<RuleProviderMap> ParseRuleProviders(const RawConfig& raw) {
  RuleProviderMap out;
  if (!raw.RuleProvider) return out;
  for (const auto& [name, mapping] : *raw.RuleProvider) {
    if (!Parsers().ParseRuleProvider) return Error::New("no rule provider parser");
    auto provider = Parsers().ParseRuleProvider(name, mapping);
    if (!provider) return provider.error();
    out[name] = *provider;
  }
  return out;
}

Result<RuleList> ParseRules(const std::vector<std::string>& lines, const ProxyMap& proxies,
                            const RuleProviderMap& rule_providers, const SubRulesPtr& sub_rules,
                            const std::string& label) {
  RuleList out;
  out.reserve(lines.size());
  const bool top_level = label == "rules";
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const rules::common::RulePayload parts = rules::common::ParseRulePayload(line, true);
    if (parts.target.empty()) return Errorf("%s[%d] [%s] error: format invalid", label, i, line);
    if (!proxies.contains(parts.target)) {
      if (parts.type != "SUB-RULE") {
        return Errorf("%s[%d] [%s] error: proxy [%s] not found", label, i, line, parts.target);
      }
      if (!sub_rules || !sub_rules->contains(parts.target)) {
        return Errorf("%s[%d] [%s] error: sub-rule [%s] not found", label, i, line, parts.target);
      }
    }
    if (!Parsers().ParseRule) {
      return Errorf("%s[%d] [%s] error: %s", label, i, line, "rules are not available");
    }
    auto rule =
        Parsers().ParseRule(parts.type, parts.payload, parts.target, parts.params, sub_rules);
    if (!rule) return Errorf("%s[%d] [%s] error: %s", label, i, line, rule.error().text());
    for (const std::string& provider : (*rule)->ProviderNames()) {
      if (!rule_providers.contains(provider)) {
        return Errorf("%s[%d] [%s] error: rule set [%s] not found", label, i, line, provider);
      }
    }
    RulePtr r = std::move(*rule);
    if (top_level) r = rules::wrapper::NewRuleWrapper(std::move(r));
    out.push_back(std::move(r));
  }
  return out;
}

Error VerifySubRuleCircularReferences(const std::string& name, const SubRuleTable& sub_rules,
                                      std::vector<std::string> path) {
  path.push_back(name);
  auto it = sub_rules.find(name);
  if (it == sub_rules.end()) return {};
  for (size_t i = 0; i < it->second.size(); ++i) {
    const RulePtr& rule = it->second[i];
    if (rule->RuleType() != constant::RuleType::SubRules) continue;
    const std::string target = rule->Adapter();
    if (!sub_rules.contains(target)) {
      return Errorf("sub-rule[%d:%s] error: [%s] not found", i, name, target);
    }
    if (std::find(path.begin(), path.end(), target) != path.end()) {
      std::vector<std::string> cycle = path;
      cycle.push_back(target);
      return Errorf("sub-rule error: circular references [%s]", Join(cycle, "->"));
    }
    if (Error err = VerifySubRuleCircularReferences(target, sub_rules, path)) return err;
  }
  return {};
}

Result<std::shared_ptr<SubRuleTable>> ParseSubRules(const RawConfig& raw, const ProxyMap& proxies,
                                                    const RuleProviderMap& rule_providers) {
  auto out = std::make_shared<SubRuleTable>();
  if (!raw.SubRules) return out;
  // Every name exists before any list is parsed, so lists may refer to each other in any order.
  for (const auto& [name, lines] : *raw.SubRules)
    (*out)[name];
  for (const auto& [name, lines] : *raw.SubRules) {
    if (name.empty()) return Error::New("sub-rule name is empty");
    auto rules = ParseRules(lines, proxies, rule_providers, out, "sub-rules[" + name + "]");
    if (!rules) return rules.error();
    (*out)[name] = std::move(*rules);
  }
  // Walked in configuration-name order so that a reported cycle does not depend on hashing.
  for (const auto& [name, lines] : *raw.SubRules) {
    if (Error err = VerifySubRuleCircularReferences(name, *out, {})) return err;
  }
  return out;
}

Result<std::shared_ptr<HostTrie>> ParseHosts(const RawConfig& raw) {
  auto tree = std::make_shared<HostTrie>();
  HostValue localhost;
  localhost.IPs.push_back(boost::asio::ip::make_address("127.0.0.1"));
  if (Error err = tree->Insert("localhost", localhost)) {
    log::Errorln("insert localhost to host error: %s", err.text());
  }
  for (const auto& [domain, raw_value] : raw.Hosts) {
    auto texts = ToStringList(raw_value);
    if (!texts) return texts.error();
    if (texts->size() == 1 && (*texts)[0] == "lan") {
      Result<std::vector<std::string>> addrs = Error::New("interface listing is not available");
      if (Parsers().InterfaceAddresses) addrs = Parsers().InterfaceAddresses();
      if (!addrs) {
        log::Errorln("insert lan to host error: %s", addrs.error().text());
      } else {
        std::vector<std::string> lan;
        for (const std::string& text : *addrs) {
          auto prefix = Prefix::Parse(text);
          if (!prefix) continue;
          const auto& ip = prefix->address;
          const bool link_local =
              ip.is_v4() ? (ip.to_v4().to_uint() >> 16) == 0xA9FE : ip.to_v6().is_link_local();
          if (ip.is_loopback() || link_local) continue;
          lan.push_back(ip.to_string());
        }
        *texts = std::move(lan);
      }
    }
    auto value = component::resolver::NewHostValue(*texts);
    if (!value) return Errorf("%s is not a valid value", ValueText(raw_value));
    if (value->IsDomain) {
      // Follows the aliases already in the table; a chain that comes back to this entry is a
      // cycle. Wildcard entries can form loops that never pass through it, so names already
      // seen end the walk as well.
      std::unordered_set<std::string> seen;
      std::string current = value->Domain;
      while (const auto* node = tree->Search(current)) {
        const HostValue& next = node->Data();
        if (!next.IsDomain) break;
        if (next.Domain == domain) {
          return Errorf("%s, there is a cycle in domain name mapping", domain);
        }
        if (!seen.insert(next.Domain).second) break;
        current = next.Domain;
      }
    }
    if (Error err = tree->Insert(domain, *value)) {
      log::Warnln("skip invalid hosts entry: %s", err.text());
    }
  }
  tree->Optimize();
  return tree;
}

}  // namespace tarsel::config
