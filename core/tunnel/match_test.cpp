/*
 * Runs the tunnel's rule matching against fake proxies and rules, on a fresh io_context for each
 * run. Some tests call Match through RunMatch and compare names; those that depend on the helper's
 * callbacks or on the resolver and process services go through ResolveMetadata. Proxies and rules
 * have to be set on the tunnel before a run, and the fakes record what they were asked through
 * captured variables. Expected log lines are awaited, because they arrive on another thread.
 */
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "rules/common/host_rules.h"
#include "rules/parser.h"
#include "rules/wrapper/rule_wrapper.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel {
namespace {

namespace asio = boost::asio;
using constant::AdapterType;
using constant::RuleType;
using testing::FakeProxy;
using testing::FakeRule;

std::shared_ptr<FakeProxy> Proxy(const std::string& name, AdapterType type = AdapterType::Direct) {
  return std::make_shared<FakeProxy>(name, type);
}

// A Rematch adapter that sets the sub-rule name (and rematch name) it is configured with.
std::shared_ptr<FakeProxy> Rematch(const std::string& name, std::string sub_rule) {
  auto p = Proxy(name, AdapterType::Rematch);
  // Succeeds with a null connection, so Match has nothing to close and goes straight on to the
  // next walk.
  p->dial = [sub_rule](constant::MetadataPtr m) -> constant::Task<Result<constant::ConnPtr>> {
    m->SpecialRules = sub_rule;
    co_return constant::ConnPtr{};
  };
  return p;
}

// With no `when` function FakeRule matches whatever it is given, so the outcome depends only on
// the target.
RulePtr Always(const std::string& target) {
  return std::make_shared<FakeRule>(RuleType::Match, "", target);
}

struct Walk {
  std::string proxy;  // "" for none
  std::string rule_target;
};

// Reduces the result to names, with "" standing for a null proxy or rule. The default helper
// carries no callbacks, so rules that call them need ResolveMetadata instead.
Walk RunMatch(Tunnel& t, constant::MetadataPtr m, constant::RuleMatchHelper helper = {}) {
  asio::io_context ioc;
  MatchResult r = common::net::conn::RunTask(ioc, t.Match(std::move(m), helper));
  return {r.proxy ? r.proxy->Name() : "", r.rule ? r.rule->Adapter() : ""};
}

// A destination given by name, with DstIP unset, so that rules on the IP have to ask for a lookup.
constant::MetadataPtr Tcp() {
  auto m = std::make_shared<constant::Metadata>();
  m->Host = "example.com";
  m->DstPort = 443;
  return m;
}

TEST(MatchTest, Outcomes) {
  auto direct = Proxy("DIRECT");
  auto pass = Proxy("PASS", AdapterType::Pass);
  auto selector = Proxy("Select", AdapterType::Selector);
  selector->unwrap_to = pass;  // a group currently pointing at PASS
  auto no_udp = Proxy("NoUDP");
  no_udp->udp = false;
  auto a = Rematch("A", "to-b");
  auto b = Rematch("B", "to-a");
  auto to_sub = Rematch("ToSub", "sub");
  auto to_missing = Rematch("ToMissing", "missing");
  auto broken = Proxy("Broken", AdapterType::Rematch);  // its dial fails

  // One walk: the rules to install, the proxy and rule expected, and a piece of log text that must
  // appear, or "" to skip that check.
  struct Case {
    std::string name;
    RuleList rules;
    SubRuleTable sub_rules;
    bool udp;
    Walk want;
    std::string log;
  };
  // In the cycle case the default list hits A, which selects "to-b"; B there selects "to-a", where
  // A comes up again. The walk stops and returns A with the rule that led to it.
  const std::vector<Case> cases = {
      {"no rule matches", {}, {}, false, {"DIRECT", ""}, "[Rule] use default rules"},
      {"missing proxy skipped",
       {Always("Nowhere"), Always("NoUDP")},
       {},
       false,
       {"NoUDP", "NoUDP"},
       ""},
      {"pass through a group",
       {Always("Select"), Always("NoUDP")},
       {},
       false,
       {"NoUDP", "NoUDP"},
       "PASS match Pass rule"},
      {"udp not supported",
       {Always("NoUDP"), Always("DIRECT")},
       {},
       true,
       {"DIRECT", "DIRECT"},
       "NoUDP UDP is not supported"},
      {"rematch onto sub rules",
       {Always("ToSub")},
       {{"sub", {Always("NoUDP")}}},
       false,
       {"NoUDP", "NoUDP"},
       "[Rule] use sub rules"},
      {"rematch onto a missing sub rule list falls back",
       {std::make_shared<FakeRule>(RuleType::Match, "", "ToMissing",
                                   [](constant::Metadata& m, const constant::RuleMatchHelper&) {
                                     // Matches on the first walk only. Once ToMissing has set
                                     // SpecialRules to "missing", the default list is walked
                                     // again, this rule declines and the DIRECT rule decides;
                                     // without the condition the case would end as a cycle.
                                     return m.SpecialRules.empty();
                                   }),
        Always("DIRECT")},
       {},
       false,
       {"DIRECT", "DIRECT"},
       "rematch-name=\"\" sub-rule=\"missing\""},
      {"rematch cycle",
       {Always("A")},
       {{"to-b", {Always("B")}}, {"to-a", {Always("A")}}},
       false,
       {"A", "A"},
       "[Rule] rematch cycle detected on A"},
      {"rematch update fails",
       {Always("Broken")},
       {},
       false,
       {"Broken", "Broken"},
       "[Rule] rematch proxy Broken failed to update metadata: no dial"},
  };
  for (const auto& c : cases) {
    Tunnel t;
    // The proxies are shared by all cases, while the tunnel is new for each, so no rules carry
    // over.
    t.UpdateProxies({{"DIRECT", direct},
                     {"PASS", pass},
                     {"Select", selector},
                     {"NoUDP", no_udp},
                     {"A", a},
                     {"B", b},
                     {"ToSub", to_sub},
                     {"ToMissing", to_missing},
                     {"Broken", broken}},
                    {});
    t.UpdateRules(c.rules, c.sub_rules, {});
    // Must exist before the walk: it subscribes on creation and lowers the level to debug, at
    // which several of the expected lines are logged.
    testing::LogLines logs;
    auto m = Tcp();
    if (c.udp) m->NetWork = constant::UDP;
    Walk got = RunMatch(t, m);
    EXPECT_EQ(got.proxy, c.want.proxy) << c.name;
    EXPECT_EQ(got.rule_target, c.want.rule_target) << c.name;
    if (!c.log.empty()) {
      // Called for its wait: it collects lines until the text turns up or three seconds have
      // passed, and Has then searches what was collected.
      logs.Lines(c.log);
      EXPECT_TRUE(logs.Has(c.log)) << c.name;
    }
  }
}

TEST(MatchTest, CheckPassRuleFollowsGroups) {
  Tunnel t;
  // Left out of the proxy table below, so CheckPassRule can reach it only by unwrapping the group.
  auto pass_rule = Proxy("PASS-RULE", AdapterType::PassRule);
  auto group = Proxy("G", AdapterType::Selector);
  group->unwrap_to = pass_rule;
  t.UpdateProxies({{"G", group}, {"DIRECT", Proxy("DIRECT")}}, {});
  std::vector<bool> seen;
  t.UpdateRules(
      {std::make_shared<FakeRule>(
          RuleType::SubRules, "x", "DIRECT",
          [&](constant::Metadata&, const constant::RuleMatchHelper& h) {
            // Covers a group that unwraps to a PassRule adapter, an ordinary proxy, and a name
            // that is not in the table, which must give false rather than fail.
            seen = {h.CheckPassRule("G"), h.CheckPassRule("DIRECT"), h.CheckPassRule("none")};
            return true;
          })},
      {}, {});
  // The result is ignored, as the rule's callback has already stored its answers in `seen`.
  asio::io_context ioc;
  (void)common::net::conn::RunTask(ioc, t.ResolveMetadata(Tcp()));
  EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
}

TEST(MatchTest, LookupsRunAtMostOncePerConnection) {
  struct Case {
    FindProcessMode mode;
    constant::Type type;
    bool rules_ask_process;
    int want_process_lookups;
  };
  // Strict looks the process up only when a rule asks, Always does so even when none asks but
  // leaves INNER connections out, and Off ignores the request.
  const std::vector<Case> cases = {
      {FindProcessStrict, constant::SOCKS5, true, 1},
      {FindProcessStrict, constant::SOCKS5, false, 0},
      {FindProcessAlways, constant::SOCKS5, false, 1},
      {FindProcessAlways, constant::INNER, false, 0},
      {FindProcessOff, constant::SOCKS5, true, 0},
  };
  for (const auto& c : cases) {
    Tunnel t;
    int resolves = 0;
    int lookups = 0;
    ResolverServices resolver;
    // Fails on purpose: DstIP stays unset, so the second rule still lacks an IP, and a repeated
    // lookup would show as a count of 2.
    resolver.ResolveIP = [&](std::string) -> common::net::conn::Task<Result<asio::ip::address>> {
      ++resolves;
      co_return Error::New("couldn't find ip");
    };
    t.SetResolverServices(resolver);
    ProcessServices process;
    process.FindProcessName = [&](const std::string&, const asio::ip::address&,
                                  uint16_t) -> Result<ProcessServices::Owner> {
      ++lookups;
      return ProcessServices::Owner{1000, "/usr/bin/curl"};
    };
    t.SetProcessServices(process);
    t.SetFindProcessMode(c.mode);
    const bool ask = c.rules_ask_process;
    // Returns false so that the walk reaches both rules and each makes the same requests; one rule
    // alone could not reveal a repeated lookup.
    auto ip_rule = [ask](constant::Metadata&, const constant::RuleMatchHelper& h) {
      h.ResolveIP();
      // FindProcess may be empty, and calling an empty function would throw.
      if (ask && h.FindProcess) h.FindProcess();
      return false;
    };
    t.UpdateProxies({{"DIRECT", Proxy("DIRECT")}}, {});
    t.UpdateRules({std::make_shared<FakeRule>(RuleType::IPCIDR, "10.0.0.0/8", "DIRECT", ip_rule),
                   std::make_shared<FakeRule>(RuleType::IPCIDR, "11.0.0.0/8", "DIRECT", ip_rule)},
                  {}, {});
    auto m = Tcp();
    m->Type = c.type;
    asio::io_context ioc;
    MatchResult r = common::net::conn::RunTask(ioc, t.ResolveMetadata(m));
    // Neither rule matches, so this is the fallback to the table's DIRECT proxy.
    EXPECT_EQ(r.proxy->Name(), "DIRECT");
    EXPECT_EQ(resolves, 1);
    EXPECT_EQ(lookups, c.want_process_lookups) << c.mode.value() << " " << c.type.value();
    if (c.want_process_lookups == 1) {
      // The process name is the last component of the path that the fake lookup returned.
      EXPECT_EQ(m->Process, "curl");
      EXPECT_EQ(m->ProcessPath, "/usr/bin/curl");
      EXPECT_EQ(m->Uid, 1000u);
    }
  }
}

// A rule that needs the destination's IP is asked before and after the lookup; its wrapper
// counts it once per connection, and so do the wrappers around it.
TEST(MatchTest, RuleStatisticsCountOncePerConnection) {
  // `resolves` tells whether the fake lookup succeeds, and `matched` is the index of the rule
  // expected to decide.
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    bool resolves;
    size_t matched;
  };
  const std::vector<Case> cases = {
      {"IP rule matches after the lookup",
       {"DOMAIN-SUFFIX,other.example,DIRECT", "IP-CIDR,10.0.0.0/8,DIRECT", "MATCH,DIRECT"},
       true,
       1},
      {"IP rule misses when the lookup fails",
       {"DOMAIN-SUFFIX,other.example,DIRECT", "IP-CIDR,10.0.0.0/8,DIRECT", "MATCH,DIRECT"},
       false,
       2},
      {"logic rule with an IP rule inside",
       {"NETWORK,udp,DIRECT", "AND,((IP-CIDR,10.0.0.0/8),(DST-PORT,443)),DIRECT", "MATCH,DIRECT"},
       true,
       1},
  };
  for (const auto& c : cases) {
    Tunnel t;
    int resolutions = 0;
    ResolverServices resolver;
    const bool resolves = c.resolves;
    resolver.ResolveIP = [&](std::string) -> common::net::conn::Task<Result<asio::ip::address>> {
      ++resolutions;
      if (!resolves) co_return Error::New("couldn't find ip");
      co_return asio::ip::make_address("10.1.2.3");
    };
    t.SetResolverServices(resolver);
    RuleList rules;
    for (const auto& line : c.lines) {
      const auto parts = rules::common::ParseRulePayload(line, true);
      auto rule = rules::ParseRule(parts.type, parts.payload, parts.target, parts.params, nullptr);
      ASSERT_TRUE(rule) << line;
      rules.push_back(rules::wrapper::NewRuleWrapper(*rule));
    }
    t.UpdateProxies({{"DIRECT", Proxy("DIRECT")}}, {});
    t.UpdateRules(rules, {}, {});
    asio::io_context ioc;
    MatchResult r = common::net::conn::RunTask(ioc, t.ResolveMetadata(Tcp()));
    // Compares pointers: the result must be the very wrapper that was installed, since its
    // counters are read next.
    EXPECT_EQ(r.rule, rules[c.matched]) << c.name;
    EXPECT_EQ(resolutions, 1) << c.name;
    for (size_t i = 0; i < rules.size(); ++i) {
      const auto& w = static_cast<const constant::RuleWrapper&>(*rules[i]);
      // With `matched` = 1, rule 0 has one miss, rule 1 one hit, and rule 2 neither because the
      // walk never got there. Counting both times the IP rule is asked would add a miss to rule 1.
      EXPECT_EQ(w.HitCount(), i == c.matched ? 1u : 0u) << c.name << " rule " << i;
      EXPECT_EQ(w.MissCount(), i < c.matched ? 1u : 0u) << c.name << " rule " << i;
    }
  }
}

// New rules are walked from the moment they are set; the old list's wrappers keep what they
// counted.
TEST(MatchTest, ReplacedRulesAreWalkedAnew) {
  Tunnel t;
  t.UpdateProxies({{"DIRECT", Proxy("DIRECT")}, {"Other", Proxy("Other")}}, {});
  auto wrapped = [](const std::string& host, const std::string& target) {
    return rules::wrapper::NewRuleWrapper(rules::common::NewDomain(host, target));
  };
  // Kept in a variable so that the counters can still be read after the tunnel has been given
  // other rules.
  const RuleList first = {wrapped("other.example", "DIRECT"), wrapped("example.com", "DIRECT")};
  t.UpdateRules(first, {}, {});
  EXPECT_EQ(RunMatch(t, Tcp()).rule_target, "DIRECT");
  t.UpdateRules({wrapped("example.com", "Other")}, {}, {});
  EXPECT_EQ(RunMatch(t, Tcp()).rule_target, "Other");
  // Both counts come from the first walk, which missed "other.example" and hit "example.com"; the
  // second walk must not add to them.
  EXPECT_EQ(static_cast<const constant::RuleWrapper&>(*first[0]).MissCount(), 1u);
  EXPECT_EQ(static_cast<const constant::RuleWrapper&>(*first[1]).HitCount(), 1u);
}

}  // namespace
}  // namespace tarsel::tunnel
