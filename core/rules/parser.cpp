/*
 * Builds a rule from the parts of a split line by looking its keyword up in a table of
 * constructors. ParseRule makes the checks common to all keywords, then hands the parts to the
 * table entry as a Line. The Up overloads bring the different return types of the constructors to
 * one Result. AND, OR, NOT and SUB-RULE are given ParseRule itself, so nested rules come back
 * through the same table.
 */
#include "rules/parser.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "rules/common/domain_regex.h"
#include "rules/common/dscp.h"
#include "rules/common/geoip.h"
#include "rules/common/geosite.h"
#include "rules/common/host_rules.h"
#include "rules/common/in_type.h"
#include "rules/common/ipcidr.h"
#include "rules/common/ipsuffix.h"
#include "rules/common/match.h"
#include "rules/common/name_list.h"
#include "rules/common/network_type.h"
#include "rules/common/port.h"
#include "rules/common/process.h"
#include "rules/logic/logic.h"
#include "rules/provider/rule_set.h"

namespace tarsel::rules {
namespace {

using constant::Rule;
using constant::RuleType;
using RulePtr = std::shared_ptr<Rule>;

// Holds references to the arguments of ParseRule, so it is valid only during that call; a
// constructor must not keep it.
struct Line {
  const std::string& payload;
  const std::string& target;
  const std::vector<std::string>& params;
  const std::shared_ptr<const common::SubRuleLists>& subRules;
};

using Constructor = std::function<Result<RulePtr>(const Line&)>;

// For constructors that cannot fail: converts the pointer to the base rule type.
template <class T>
Result<RulePtr> Up(std::shared_ptr<T> built) {
  return RulePtr(std::move(built));
}

// For constructors that can fail: the error passes through unchanged, and a built rule is moved
// out of its Result.
template <class T>
Result<RulePtr> Up(Result<std::shared_ptr<T>> built) {
  if (!built) return built.error();
  return RulePtr(std::move(*built));
}

// Kept apart from AddressRule because NewIPCIDR takes a list of options where the others take two
// flags.
Result<RulePtr> IPCIDRRule(const Line& l, bool isSrc, bool noResolve) {
  return Up(common::NewIPCIDR(
      l.payload, l.target,
      {common::WithIPCIDRSourceIP(isSrc), common::WithIPCIDRNoResolve(noResolve)}));
}

// The rule of an address kind whose constructor `New` takes the payload, the target and the two
// flags.
template <auto New>
Result<RulePtr> AddressRule(const Line& l, bool isSrc, bool noResolve) {
  // `New` is a template argument and not a captured value, so each instance is a plain function
  // that converts to AddressRuleFunc.
  return Up(New(l.payload, l.target, isSrc, noResolve));
}

using AddressRuleFunc = Result<RulePtr> (*)(const Line&, bool isSrc, bool noResolve);

// The rule with the line's "src" and "no-resolve" parameters.
Constructor WithParams(AddressRuleFunc build) {
  return [build](const Line& l) {
    const auto p = common::ParseParams(l.params);
    return build(l, p.isSrc, p.noResolve);
  };
}

// The rule of a SRC- keyword: on the source address, which is never resolved.
Constructor OnSource(AddressRuleFunc build) {
  // The line's own parameters are not read here, so they cannot switch a SRC- rule back to the
  // destination.
  return [build](const Line& l) { return build(l, true, true); };
}

// The three port keywords share one payload syntax; the type alone tells them apart.
Constructor Port(RuleType type) {
  return [type](const Line& l) { return Up(common::NewPort(l.payload, l.target, type)); };
}

// The type selects name or path, and plain, regex or wildcard comparison.
Constructor Process(RuleType type) {
  return [type](const Line& l) { return Up(common::NewProcess(l.payload, l.target, type)); };
}

// The table is built on the first call, which C++ makes thread-safe, and is not changed
// afterwards. Its keys are views of string literals, which live as long as the program. A nested
// rule re-enters ParseRule only once the table is complete, because constructors run after the
// lookup.
const std::unordered_map<std::string_view, Constructor>& Keywords() {
  static const std::unordered_map<std::string_view, Constructor> table = {
      {"DOMAIN", [](const Line& l) { return Up(common::NewDomain(l.payload, l.target)); }},
      {"DOMAIN-SUFFIX",
       [](const Line& l) { return Up(common::NewDomainSuffix(l.payload, l.target)); }},
      {"DOMAIN-KEYWORD",
       [](const Line& l) { return Up(common::NewDomainKeyword(l.payload, l.target)); }},
      {"DOMAIN-WILDCARD",
       [](const Line& l) { return Up(common::NewDomainWildcard(l.payload, l.target)); }},
      {"DOMAIN-REGEX",
       [](const Line& l) { return Up(common::NewDomainRegex(l.payload, l.target)); }},
      {"IP-CIDR", WithParams(IPCIDRRule)},
      {"IP-CIDR6", WithParams(IPCIDRRule)},
      {"SRC-IP-CIDR", OnSource(IPCIDRRule)},
      {"IP-SUFFIX", WithParams(AddressRule<common::NewIPSuffix>)},
      {"SRC-IP-SUFFIX", OnSource(AddressRule<common::NewIPSuffix>)},
      {"SRC-PORT", Port(RuleType::SrcPort)},
      {"DST-PORT", Port(RuleType::DstPort)},
      {"IN-PORT", Port(RuleType::InPort)},
      {"DSCP", [](const Line& l) { return Up(common::NewDSCP(l.payload, l.target)); }},
      {"IN-USER", [](const Line& l) { return Up(common::NewInUser(l.payload, l.target)); }},
      {"IN-NAME", [](const Line& l) { return Up(common::NewInName(l.payload, l.target)); }},
      {"IN-TYPE", [](const Line& l) { return Up(common::NewInType(l.payload, l.target)); }},
      {"NETWORK", [](const Line& l) { return Up(common::NewNetworkType(l.payload, l.target)); }},
      {"PROCESS-NAME", Process(RuleType::ProcessName)},
      {"PROCESS-PATH", Process(RuleType::ProcessPath)},
      {"PROCESS-NAME-REGEX", Process(RuleType::ProcessNameRegex)},
      {"PROCESS-PATH-REGEX", Process(RuleType::ProcessPathRegex)},
      {"PROCESS-NAME-WILDCARD", Process(RuleType::ProcessNameWildcard)},
      {"PROCESS-PATH-WILDCARD", Process(RuleType::ProcessPathWildcard)},
      {"REMATCH-NAME",
       [](const Line& l) { return Up(common::NewRematchName(l.payload, l.target)); }},
      {"GEOSITE", [](const Line& l) { return Up(common::NewGEOSITE(l.payload, l.target)); }},
      {"GEOIP", WithParams(AddressRule<common::NewGEOIP>)},
      {"SRC-GEOIP", OnSource(AddressRule<common::NewGEOIP>)},
      {"IP-ASN", WithParams(AddressRule<common::NewIPASN>)},
      {"SRC-IP-ASN", OnSource(AddressRule<common::NewIPASN>)},
      {"RULE-SET", WithParams(AddressRule<provider::NewRuleSet>)},
      {"SUB-RULE",
       [](const Line& l) {
         // The payload is the condition and the target is the name of the list to walk. The lists
         // may still be incomplete or null at this point.
         return Up(logic::NewSubRule(l.payload, l.target, l.subRules, ParseRule));
       }},
      {"AND", [](const Line& l) { return Up(logic::NewAND(l.payload, l.target, ParseRule)); }},
      {"OR", [](const Line& l) { return Up(logic::NewOR(l.payload, l.target, ParseRule)); }},
      {"NOT", [](const Line& l) { return Up(logic::NewNOT(l.payload, l.target, ParseRule)); }},
      {"MATCH", [](const Line& l) { return Up(common::NewMatch(l.target)); }},
      {"UID",
       [](const Line&) -> Result<RulePtr> {
         // The keyword has an entry so that it gets its own error and not the one for an unknown
         // type.
         return Error::New("uid rule not support this platform");
       }},
  };
  return table;
}

}  // namespace

Result<RulePtr> ParseRule(const std::string& type, const std::string& payload,
                          const std::string& target, const std::vector<std::string>& params,
                          const std::shared_ptr<const common::SubRuleLists>& subRules) {
  // Comes before the lookup, so an unknown type without a payload is reported as missing
  // parameters. MATCH is exempt because its line has no payload: "MATCH,DIRECT" gives an empty
  // payload and the target DIRECT.
  if (type != "MATCH" && payload.empty()) {
    return Errorf("missing subsequent parameters: %s", type);
  }
  const auto& table = Keywords();
  // The lookup is case-sensitive, so the type must already be in upper case.
  const auto row = table.find(type);
  if (row == table.end()) return Errorf("unsupported rule type: %s", type);
  return row->second(Line{payload, target, params, subRules});
}

}  // namespace tarsel::rules
