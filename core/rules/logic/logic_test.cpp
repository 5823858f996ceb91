/*
 * Checks the logic rules and sub-rules from rule line to match result. ParseLine takes a line
 * through the same two steps, ParseRulePayload and then ParseRule, and the tests match the built
 * rule against metadata made by Conn. Probe stands in for a nested rule where a test has to count
 * calls. The SubRules fixture shares one set of lists with the rules parsed from it, and lists are
 * looked up at match time, so a rule may name a list that is filled later.
 */
#include "rules/logic/logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rules/common/host_rules.h"
#include "rules/parser.h"

namespace tarsel::rules::logic {
namespace {

using constant::Metadata;
using constant::RuleMatchHelper;
using constant::RuleType;
using RulePtr = std::shared_ptr<constant::Rule>;

// Passing true makes the splitter read a target from the line. The lists matter to SUB-RULE lines
// only, so the other tests leave them null.
Result<RulePtr> ParseLine(const std::string& line,
                          const std::shared_ptr<const SubRuleLists>& lists = nullptr) {
  const auto parts = common::ParseRulePayload(line, true);
  return ParseRule(parts.type, parts.payload, parts.target, parts.params, lists);
}

// Leaves the addresses unset, so only host, network and destination port can decide a match.
Metadata Conn(const std::string& host, constant::NetWork network, uint16_t port = 443) {
  Metadata m;
  m.Host = host;
  m.NetWork = network;
  m.DstPort = port;
  return m;
}

TEST(LogicRules, MatchAndShowTheirNestedRules) {
  // `payload` is the text the built rule shows, not the text of the line: keywords come back as
  // type names and values in normalised form.
  struct Case {
    std::string line;
    std::string payload;
    std::vector<std::pair<Metadata, bool>> conns;
  };
  const Metadata udpA = Conn("a.example", constant::UDP);
  const Metadata tcpA = Conn("a.example", constant::TCP);
  const Metadata udpB = Conn("b.example", constant::UDP, 22);
  // Text between nested groups, such as "junk", is ignored. A condition in a single pair of
  // parentheses nests no rule, so the payload is "()": AND over nothing matches every connection
  // here and OR over nothing matches none. A nested logic rule shows its own type before its
  // payload, as in "(AND,(...))".
  const std::vector<Case> cases = {
      {"AND,((DOMAIN,a.example),(NETWORK,UDP)),X",
       "((Domain,a.example) && (Network,udp))",
       {{udpA, true}, {tcpA, false}, {udpB, false}}},
      {"AND,((DOMAIN,a.example) junk (NETWORK,UDP)),X",
       "((Domain,a.example) && (Network,udp))",
       {{udpA, true}, {tcpA, false}}},
      {"OR,((DOMAIN-SUFFIX,a.example),(DST-PORT,22)),X",
       "((DomainSuffix,a.example) || (DstPort,22))",
       {{udpA, true}, {udpB, true}, {Conn("c.example", constant::TCP), false}}},
      {"NOT,((DOMAIN,a.example)),X", "(!(Domain,a.example))", {{udpA, false}, {udpB, true}}},
      {"AND,(DOMAIN,a.example),X", "()", {{udpA, true}, {udpB, true}}},
      {"OR,(DOMAIN,a.example),X", "()", {{udpA, false}, {udpB, false}}},
      {"OR,((AND,((DOMAIN,a.example),(NETWORK,TCP))),(DOMAIN,b.example)),X",
       "((AND,((Domain,a.example) && (Network,tcp))) || (Domain,b.example))",
       {{tcpA, true}, {udpA, false}, {udpB, true}}},
      {"NOT,((NOT,((NETWORK,udp)))),X", "(!(NOT,(!(Network,udp))))", {{udpA, true}, {tcpA, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto rule = ParseLine(c.line);
    ASSERT_TRUE(rule) << rule.error().text();
    EXPECT_EQ((*rule)->Payload(), c.payload);
    EXPECT_EQ((*rule)->Payload(), c.payload);  // stored after the first call
    // The pair is copied because Match takes its metadata by non-const reference while the cases
    // are const.
    for (auto [m, want] : c.conns) {
      const auto [matched, adapter] = (*rule)->Match(m, {});
      EXPECT_EQ(matched, want) << m.Host << " " << m.NetWork.String();
      // The adapter is compared only after a match; its value without one is left open.
      if (matched) {
        EXPECT_EQ(adapter, "X");
      }
    }
  }
}

TEST(LogicRules, RefuseMalformedPayloads) {
  struct Case {
    std::string line;
    std::string error;
  };
  // Seventy levels of parentheses are balanced, so only the depth limit can refuse this payload.
  const std::string deep = std::string(70, '(') + "DOMAIN,a" + std::string(70, ')');
  // Balanced counts are not enough: ")(" has one of each and still fails for their order. MATCH
  // and SUB-RULE are known keywords but may not be nested in a logic rule. The blank in "( ,x)" is
  // trimmed before the error quotes it as "[,x]".
  const std::vector<Case> cases = {
      {"AND,((DOMAIN,a.example),X", "format error is missing )"},
      {"AND,(DOMAIN,a.example)),X", "missing '('"},
      {"AND,)(,X", "payload format error"},
      {"AND,DOMAIN,X", "payload format error"},
      {"AND,((MATCH)),X", "unsupported rule type [MATCH] on logic rule"},
      {"AND,((SUB-RULE,(NETWORK,tcp))),X", "unsupported rule type [SUB-RULE] on logic rule"},
      {"AND,(()),X", "[] format is error"},
      {"OR,((DOMAIN,a),( ,x)),X", "[,x] format is error"},
      {"AND,((FOO,x)),X", "unsupported rule type: FOO"},
      {"NOT,((DOMAIN,a),(DOMAIN,b)),X", "not rule must contain one rule"},
      {"SUB-RULE,(NETWORK,tcp),(DOMAIN,a),l", "Sub-Rule rule must contain one rule"},
      {"AND," + deep + ",X", "format error is nested too deeply"},
  };
  for (const auto& c : cases) {
    auto rule = ParseLine(c.line);
    ASSERT_FALSE(rule) << c.line;
    EXPECT_EQ(rule.error().text(), c.error) << c.line;
  }
}

// A nested rule that names a rule set and counts its matches.
class Probe : public constant::Rule {
 public:
  explicit Probe(std::string name, bool result = true) : name_(std::move(name)), result_(result) {}
  std::string Adapter() const override { return ""; }
  // Counts the call before anything else, and tests ResolveIP first because calling an empty
  // std::function throws.
  std::pair<bool, std::string> Match(Metadata&, const RuleMatchHelper& helper) override {
    ++calls;
    if (helper.ResolveIP) helper.ResolveIP();
    return {result_, ""};
  }
  std::string Payload() const override { return name_; }
  std::vector<std::string> ProviderNames() const override { return {name_}; }
  constant::RuleType RuleType() const override { return constant::RuleType::RuleSet; }
  // Public so that a test can read how often the rule was reached.
  std::atomic<int> calls{0};

 private:
  std::string name_;
  bool result_;
};

TEST(LogicRules, PassTheHelperAndCollectProviderNames) {
  std::vector<std::shared_ptr<Probe>> probes;
  // Ignores the keyword and turns each payload into a Probe of that name, so RULE-SET lines can be
  // nested without a real provider.
  ParseRuleFunc parse = [&](const std::string&, const std::string& payload, const std::string&,
                            const std::vector<std::string>&,
                            const std::shared_ptr<const SubRuleLists>&) -> Result<RulePtr> {
    probes.push_back(std::make_shared<Probe>(payload));
    return RulePtr(probes.back());
  };
  auto rule = NewAND("((RULE-SET,cn),(RULE-SET,ads))", "X", parse);
  ASSERT_TRUE(rule) << rule.error().text();
  // The names come in the order of the nested rules.
  EXPECT_EQ((*rule)->ProviderNames(), (std::vector<std::string>{"cn", "ads"}));
  Metadata m;
  int resolves = 0;
  RuleMatchHelper helper;
  helper.ResolveIP = [&] { ++resolves; };
  EXPECT_TRUE((*rule)->Match(m, helper).first);
  // Both probes return true, so AND cannot stop after the first, and each one calls the helper
  // once.
  EXPECT_EQ(resolves, 2);
}

// The payload text is stored on the first call, so eight threads race to be that first call and
// must all get the complete text.
TEST(LogicRules, ConcurrentFirstPayloadCallsAgree) {
  auto rule = *ParseLine("AND,((DOMAIN,a.example),(NETWORK,UDP),(DST-PORT,53)),X");
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it. Each thread writes its own
    // element of a vector that is already at full size, so the writes need no lock.
    threads.emplace_back([&, i] { seen[i] = rule->Payload(); });
  }
  for (auto& t : threads)
    t.join();
  for (const auto& s : seen)
    EXPECT_EQ(s, "((Domain,a.example) && (Network,udp) && (DstPort,53))");
}

// The test framework makes a new fixture for each test, so the lists start empty every time.
class SubRules : public ::testing::Test {
 protected:
  std::shared_ptr<SubRuleLists> lists = std::make_shared<SubRuleLists>();

  // Appends to the named list, so a second call with the same name extends it, and the order of
  // the lines is the order of the walk.
  void Add(const std::string& name, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      auto rule = ParseLine(line, lists);
      ASSERT_TRUE(rule) << line << ": " << rule.error().text();
      (*lists)[name].push_back(*rule);
    }
  }
  // Takes the metadata by value, so whatever Match changes in it stays out of the caller's copy.
  std::pair<bool, std::string> Walk(const std::string& line, Metadata m,
                                    const RuleMatchHelper& helper = {}) {
    auto rule = ParseLine(line, lists);
    EXPECT_TRUE(rule) << rule.error().text();
    return (*rule)->Match(m, helper);
  }
};

// For TCP the condition holds and list1 decides: port 443 stops at DST-PORT with PROXY, port 80
// falls through to MATCH with DIRECT. UDP fails the condition, so the list is not consulted. An
// unknown list name still parses and simply never matches.
TEST_F(SubRules, GiveTheTargetOfTheRuleThatMatchedInTheList) {
  Add("list1", {"DST-PORT,443,PROXY", "MATCH,DIRECT"});
  const std::string line = "SUB-RULE,(NETWORK,tcp),list1";
  EXPECT_EQ(Walk(line, Conn("a", constant::TCP, 443)), std::make_pair(true, std::string("PROXY")));
  EXPECT_EQ(Walk(line, Conn("a", constant::TCP, 80)), std::make_pair(true, std::string("DIRECT")));
  EXPECT_FALSE(Walk(line, Conn("a", constant::UDP, 443)).first);
  EXPECT_FALSE(Walk("SUB-RULE,(NETWORK,tcp),missing", Conn("a", constant::TCP)).first);

  auto rule = *ParseLine(line, lists);
  // The condition is shown as written, not normalised as in AND. Adapter gives the list name,
  // while Match gives the target of the inner rule.
  EXPECT_EQ(rule->Payload(), "(NETWORK,tcp)");
  EXPECT_EQ(rule->Adapter(), "list1");
  EXPECT_EQ(rule->RuleType(), RuleType::SubRules);
}

TEST_F(SubRules, SkipPassRuleTargets) {
  Add("list1", {"DOMAIN,a.example,PASS-RULE", "DOMAIN,a.example,grp", "MATCH,DIRECT"});
  RuleMatchHelper helper;
  // Marks "grp" as a pass rule, so both DOMAIN lines are skipped and MATCH decides. Without this
  // callback only the literal PASS-RULE target is skipped and "grp" is returned.
  helper.CheckPassRule = [](const std::string& name) { return name == "grp"; };
  EXPECT_EQ(Walk("SUB-RULE,(NETWORK,tcp),list1", Conn("a.example", constant::TCP), helper),
            std::make_pair(true, std::string("DIRECT")));
  EXPECT_EQ(Walk("SUB-RULE,(NETWORK,tcp),list1", Conn("a.example", constant::TCP)),
            std::make_pair(true, std::string("grp")));
}

TEST_F(SubRules, ANestedListWithoutAMatchEndsTheWalkAndIsWalkedOnce) {
  // Goes into list2 ahead of the DST-PORT line and never matches, so its counter rises by one for
  // each walk of list2.
  auto probe = std::make_shared<Probe>("probe", false);
  (*lists)["list2"].push_back(probe);
  Add("list2", {"DST-PORT,443,P2"});
  Add("list1", {"SUB-RULE,(NETWORK,tcp),list2", "MATCH,DIRECT"});
  const std::string line = "SUB-RULE,(DOMAIN,a.example),list1";

  EXPECT_EQ(Walk(line, Conn("a.example", constant::TCP, 443)),
            std::make_pair(true, std::string("P2")));
  // One call shows that the result of the nested walk is reused instead of walking list2 a second
  // time for the target.
  EXPECT_EQ(probe->calls.load(), 1);
  // The nested list gives nothing: list1 gives nothing, MATCH,DIRECT is not tried.
  EXPECT_FALSE(Walk(line, Conn("a.example", constant::TCP, 80)).first);
  EXPECT_EQ(probe->calls.load(), 2);
  // The nested condition fails: the walk goes on.
  EXPECT_EQ(Walk(line, Conn("a.example", constant::UDP, 80)),
            std::make_pair(true, std::string("DIRECT")));
  EXPECT_EQ(probe->calls.load(), 2);
}

// Over TCP list1 leads to list2 and back to list1; the walk must end, and neither MATCH line is
// tried. Over UDP the nested tcp condition fails at once, so list1 goes on to DIRECT.
TEST_F(SubRules, ACycleEndsWithoutAMatch) {
  Add("list1", {"SUB-RULE,(NETWORK,tcp),list2", "MATCH,DIRECT"});
  Add("list2", {"SUB-RULE,(NETWORK,tcp),list1", "MATCH,TWO"});
  EXPECT_FALSE(Walk("SUB-RULE,(NETWORK,tcp),list1", Conn("a", constant::TCP)).first);
  EXPECT_EQ(Walk("SUB-RULE,(NETWORK,udp),list1", Conn("a", constant::UDP)),
            std::make_pair(true, std::string("DIRECT")));
}

TEST_F(SubRules, ListsDroppedByTheConfigurationMatchNothing) {
  Add("list1", {"MATCH,DIRECT"});
  auto rule = *ParseLine("SUB-RULE,(NETWORK,tcp),list1", lists);
  Metadata m = Conn("a", constant::TCP);
  EXPECT_TRUE(rule->Match(m, {}).first);
  // Drops the only owner of the lists. The rule must not keep them alive: lists own rules, so
  // rules owning the lists would form a reference cycle that is never freed.
  lists.reset();
  EXPECT_FALSE(rule->Match(m, {}).first);
}

}  // namespace
}  // namespace tarsel::rules::logic
