/*
 * Checks the keyword table of ParseRule from the outside: which rule a line builds, what the rule
 * shows, how parameters affect resolving, and the exact text of refusals. Each line goes through
 * ParseRulePayload first, so the tests also fix how trimming, upper-casing and splitting work
 * together with the parser.
 */
#include "rules/parser.h"

#include <gtest/gtest.h>

#include "constant/adapter_type.h"
#include "rules/common/payload.h"

namespace tarsel::rules {
namespace {

using constant::RuleType;

// Reads a target from the line and passes null lists; a SUB-RULE line still builds, because its
// list is not needed until a match.
Result<std::shared_ptr<constant::Rule>> ParseLine(const std::string& line) {
  const auto parts = common::ParseRulePayload(line, true);
  return ParseRule(parts.type, parts.payload, parts.target, parts.params, nullptr);
}

TEST(ParseRule, BuildsEveryKeyword) {
  // `payload` is what the built rule gives back, which can differ from what the line says.
  struct Case {
    std::string line;
    RuleType type;
    std::string payload;
    std::string target;
  };
  // Keywords are accepted in any case and with blanks around the fields. Domains, networks and
  // IPv6 prefixes come back in lower case, inbound types in upper case, while regexes, process
  // names and rule set names stay as written. The comma in "{1,3}" belongs to the regex and does
  // not end the field. IP-CIDR6 accepts an IPv4 prefix too, and both it and IP-CIDR report the
  // type IPCIDR. The "src" parameter changes the reported type of address rules but not that of
  // RULE-SET. A line without a target builds a rule with an empty one.
  const std::vector<Case> cases = {
      {"domain , Example.COM , DIRECT", RuleType::Domain, "example.com", "DIRECT"},
      {"domain-suffix,a.example,PROXY", RuleType::DomainSuffix, "a.example", "PROXY"},
      {"DOMAIN-KEYWORD,Shop,P", RuleType::DomainKeyword, "shop", "P"},
      {"DOMAIN-WILDCARD,*.A.example,P", RuleType::DomainWildcard, "*.a.example", "P"},
      {R"(DOMAIN-REGEX,^a{1,3}\.com$,DIRECT)", RuleType::DomainRegex, R"(^a{1,3}\.com$)", "DIRECT"},
      {"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve", RuleType::IPCIDR, "10.0.0.0/8", "DIRECT"},
      {"IP-CIDR,10.0.0.0/8,DIRECT,src", RuleType::SrcIPCIDR, "10.0.0.0/8", "DIRECT"},
      {"IP-CIDR6,2001:DB8::/32,P", RuleType::IPCIDR, "2001:db8::/32", "P"},
      {"IP-CIDR6,10.0.0.0/8,P", RuleType::IPCIDR, "10.0.0.0/8", "P"},
      {"SRC-IP-CIDR,192.168.0.0/16,P", RuleType::SrcIPCIDR, "192.168.0.0/16", "P"},
      {"IP-SUFFIX,0.0.0.5/8,P", RuleType::IPSuffix, "0.0.0.5/8", "P"},
      {"IP-SUFFIX,0.0.0.5/8,P,src", RuleType::SrcIPSuffix, "0.0.0.5/8", "P"},
      {"SRC-IP-SUFFIX,0.0.0.5/8,P", RuleType::SrcIPSuffix, "0.0.0.5/8", "P"},
      {"SRC-PORT,1024-65535,P", RuleType::SrcPort, "1024-65535", "P"},
      {"DST-PORT,80/443,P", RuleType::DstPort, "80/443", "P"},
      {"IN-PORT,7890,P", RuleType::InPort, "7890", "P"},
      {"DSCP,46,P", RuleType::DSCP, "46", "P"},
      {"IN-USER,alice,P", RuleType::InUser, "alice", "P"},
      {"IN-NAME,socks-in,P", RuleType::InName, "socks-in", "P"},
      {"IN-TYPE,socks/http,P", RuleType::InType, "SOCKS/HTTP", "P"},
      {"NETWORK,UDP,P", RuleType::Network, "udp", "P"},
      {"PROCESS-NAME,curl,P", RuleType::ProcessName, "curl", "P"},
      {"PROCESS-PATH,/usr/bin/curl,P", RuleType::ProcessPath, "/usr/bin/curl", "P"},
      {"PROCESS-NAME-REGEX,^c(u|r){1,2}l$,P", RuleType::ProcessNameRegex, "^c(u|r){1,2}l$", "P"},
      {"PROCESS-PATH-REGEX,^/usr/,P", RuleType::ProcessPathRegex, "^/usr/", "P"},
      {"PROCESS-NAME-WILDCARD,cu*,P", RuleType::ProcessNameWildcard, "cu*", "P"},
      {"PROCESS-PATH-WILDCARD,/usr/*,P", RuleType::ProcessPathWildcard, "/usr/*", "P"},
      {"REMATCH-NAME,r1,P", RuleType::RematchName, "r1", "P"},
      {"SUB-RULE,(NETWORK,tcp),list1", RuleType::SubRules, "(NETWORK,tcp)", "list1"},
      {"AND,((DOMAIN,a.example),(NETWORK,UDP)),REJECT", RuleType::AND,
       "((Domain,a.example) && (Network,udp))", "REJECT"},
      {"OR,((DOMAIN-SUFFIX,a.example),(DST-PORT,22)),X", RuleType::OR,
       "((DomainSuffix,a.example) || (DstPort,22))", "X"},
      {"NOT,((DOMAIN,a.example)),X", RuleType::NOT, "(!(Domain,a.example))", "X"},
      {"MATCH,DIRECT", RuleType::Match, "", "DIRECT"},
      {"RULE-SET,MySet,P,src", RuleType::RuleSet, "MySet", "P"},
      {"GEOIP,LAN,DIRECT", RuleType::GeoIP, "lan", "DIRECT"},
      {"GEOIP,lan,DIRECT,src", RuleType::SrcGeoIP, "lan", "DIRECT"},
      {"SRC-GEOIP,LAN,DIRECT", RuleType::SrcGeoIP, "lan", "DIRECT"},
      {"MATCH,DIRECT,extra", RuleType::Match, "", "DIRECT"},
      {"DOMAIN,a.example", RuleType::Domain, "a.example", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto rule = ParseLine(c.line);
    ASSERT_TRUE(rule) << rule.error().text();
    // Compared as text, so a failure prints the names of the types.
    EXPECT_EQ(constant::String((*rule)->RuleType()), constant::String(c.type));
    EXPECT_EQ((*rule)->Payload(), c.payload);
    EXPECT_EQ((*rule)->Adapter(), c.target);
    // Only the RULE-SET case may name a provider; the logic rules in the table nest none.
    EXPECT_EQ((*rule)->ProviderNames().empty(), c.type != RuleType::RuleSet);
  }
}

// The metadata has a host but no destination address, so a rule on the destination has to ask for
// resolving before it can compare. The helper only counts the request and sets no address, which
// is why every match here is false.
TEST(ParseRule, ParametersChangeOnlyTheRulesThatTakeThem) {
  constant::Metadata m;
  m.Host = "a.example";
  int resolves = 0;
  constant::RuleMatchHelper helper;
  helper.ResolveIP = [&] { ++resolves; };
  // Each of these lines must leave the resolver alone, either because of "no-resolve" or because
  // it looks at the source address.
  for (const char* line : {"IP-CIDR,10.0.0.0/8,D,no-resolve", "IP-CIDR,10.0.0.0/8,D,src",
                           "SRC-IP-CIDR,10.0.0.0/8,D", "IP-SUFFIX,0.0.0.1/8,D,no-resolve"}) {
    EXPECT_FALSE((*ParseLine(line))->Match(m, helper).first) << line;
  }
  // One check covers the four lines above, since the counter is not reset between them.
  EXPECT_EQ(resolves, 0);
  // Parameters are compared case-sensitively: this one is ignored, the rule still resolves.
  EXPECT_FALSE((*ParseLine("IP-CIDR,10.0.0.0/8,D,No-Resolve"))->Match(m, helper).first);
  // The single call comes from the line with "No-Resolve"; the counter stood at 0 before it.
  EXPECT_EQ(resolves, 1);
}

TEST(ParseRule, RefusesWithTheExactText) {
  struct Case {
    std::string line;
    std::string error;
  };
  // The keyword in an error is in upper case even when the line is not: "and,,X" reports AND. An
  // empty payload is refused before the type is looked at, so "DOMAIN" and "DOMAIN,,DIRECT" fail
  // alike. In the last case the error of the nested DST-PORT comes out of AND unchanged, with no
  // mention of the outer rule. NOT with single parentheses nests no rule, so its count is wrong.
  const std::vector<Case> cases = {
      {"DOMAIN", "missing subsequent parameters: DOMAIN"},
      {"DOMAIN,,DIRECT", "missing subsequent parameters: DOMAIN"},
      {"and,,X", "missing subsequent parameters: AND"},
      {"FOO,x,DIRECT", "unsupported rule type: FOO"},
      {"UID,1000,DIRECT", "uid rule not support this platform"},
      {"uid,1000,DIRECT", "uid rule not support this platform"},
      {"IP-CIDR,10.0.0.0,DIRECT", "payloadRule error"},
      {"DST-PORT,*,DIRECT", "payloadRule error"},
      {"DST-PORT,70000,DIRECT", "payloadRule error, invalid range: 70000"},
      {"NETWORK,all,DIRECT", "unsupported network type, only TCP/UDP"},
      {"IN-USER,alice//,DIRECT", "in user couldn't be empty"},
      {"NOT,(DOMAIN,a.example),X", "not rule must contain one rule"},
      {"AND,DOMAIN,X", "payload format error"},
      {"AND,((DOMAIN,a.example),(DST-PORT,*)),X", "payloadRule error"},
  };
  for (const auto& c : cases) {
    auto rule = ParseLine(c.line);
    // Ends the test if a rule was built, since there would be no error to read below.
    ASSERT_FALSE(rule) << c.line;
    // The whole text is compared, so rewording a message anywhere in the parser or the
    // constructors fails here.
    EXPECT_EQ(rule.error().text(), c.error) << c.line;
  }
}

}  // namespace
}  // namespace tarsel::rules
