#include "rules/common/payload.h"

#include <gtest/gtest.h>

namespace tarsel::rules::common {
namespace {

struct PayloadCase {
  std::string line;
  bool needTarget;
  std::string type;
  std::string payload;
  std::string target;
  std::vector<std::string> params;
};

TEST(ParseRulePayload, SplitsLinesIntoTheirParts) {
  const std::vector<PayloadCase> cases = {
      {"domain , Example.COM , DIRECT", true, "DOMAIN", "Example.COM", "DIRECT", {}},
      {"domain-suffix,a.example,PROXY", true, "DOMAIN-SUFFIX", "a.example", "PROXY", {}},
      {"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
       true,
       "IP-CIDR",
       "10.0.0.0/8",
       "DIRECT",
       {"no-resolve"}},
      {"IP-CIDR,10.0.0.0/8,DIRECT,src,x", true, "IP-CIDR", "10.0.0.0/8", "DIRECT", {"src", "x"}},
      {"IP-CIDR,10.0.0.0/8,no-resolve", false, "IP-CIDR", "10.0.0.0/8", "", {"no-resolve"}},
      {R"(DOMAIN-REGEX,^a{1,3}\.com$,DIRECT)",
       true,
       "DOMAIN-REGEX",
       R"(^a{1,3}\.com$)",
       "DIRECT",
       {}},
      {R"(DOMAIN-REGEX,^a{1,3}\.com$,DIRECT)",
       false,
       "DOMAIN-REGEX",
       R"(^a{1,3}\.com$,DIRECT)",
       "",
       {}},
      {"AND,((DOMAIN,a.example),(NETWORK,UDP)),REJECT",
       true,
       "AND",
       "((DOMAIN,a.example),(NETWORK,UDP))",
       "REJECT",
       {}},
      {"AND, ((DOMAIN, a.example) , (NETWORK,UDP)) , REJECT",
       true,
       "AND",
       "((DOMAIN,a.example),(NETWORK,UDP))",
       "REJECT",
       {}},
      {"SUB-RULE,(NETWORK,tcp),list1", true, "SUB-RULE", "(NETWORK,tcp)", "list1", {}},
      {"PROCESS-NAME-REGEX,a,b", false, "PROCESS-NAME-REGEX", "a,b", "", {}},
      {"AND,X", true, "AND", "", "X", {}},
      {"MATCH,DIRECT", true, "MATCH", "", "DIRECT", {}},
      {"MATCH,DIRECT,extra", true, "MATCH", "", "DIRECT", {}},
      {"match,DIRECT", false, "MATCH", "", "DIRECT", {}},
      {"DOMAIN,a.example", true, "DOMAIN", "a.example", "", {}},
      {"DOMAIN", true, "DOMAIN", "", "", {}},
      {"", true, "", "", "", {}},
      {"DOMAIN,\ta.example,DIRECT", true, "DOMAIN", "\ta.example", "DIRECT", {}},
      {"DST-PORT,443,PROXY,No-Resolve", true, "DST-PORT", "443", "PROXY", {"No-Resolve"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + (c.needTarget ? " (target)" : ""));
    const RulePayload got = ParseRulePayload(c.line, c.needTarget);
    EXPECT_EQ(got.type, c.type);
    EXPECT_EQ(got.payload, c.payload);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.params, c.params);
  }
}

TEST(ParseParams, SrcImpliesNoResolveAndNamesAreCaseSensitive) {
  struct Case {
    std::vector<std::string> params;
    bool isSrc;
    bool noResolve;
  };
  const std::vector<Case> cases = {
      {{}, false, false},
      {{"no-resolve"}, false, true},
      {{"src"}, true, true},
      {{"No-Resolve", "SRC", "other"}, false, false},
      {{"other", "no-resolve"}, false, true},
  };
  for (const auto& c : cases) {
    const RuleParams p = ParseParams(c.params);
    EXPECT_EQ(p.isSrc, c.isSrc);
    EXPECT_EQ(p.noResolve, c.noResolve);
  }
}

}  // namespace
}  // namespace tarsel::rules::common
