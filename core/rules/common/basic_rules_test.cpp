// Every basic rule type against a table of connections.
#include <gtest/gtest.h>

#include <functional>

#include "rules/common/domain_regex.h"
#include "rules/common/dscp.h"
#include "rules/common/host_rules.h"
#include "rules/common/in_type.h"
#include "rules/common/ipcidr.h"
#include "rules/common/ipsuffix.h"
#include "rules/common/match.h"
#include "rules/common/name_list.h"
#include "rules/common/network_type.h"
#include "rules/common/payload.h"
#include "rules/common/port.h"
#include "rules/common/process.h"

namespace tarsel::rules::common {
namespace {

using constant::Metadata;
using constant::RuleType;
using RulePtr = std::shared_ptr<constant::Rule>;

// make_address throws on text that is not an address, so a mistyped table entry ends the test
// instead of comparing some default address.
boost::asio::ip::address IP(const char* text) {
  return boost::asio::ip::make_address(text);
}

Metadata Host(std::string host) {
  Metadata m;
  m.Host = std::move(host);
  return m;
}
Metadata Dst(const char* ip) {
  Metadata m;
  m.DstIP = IP(ip);
  return m;
}
// For connections that need a field without a helper of its own, or several fields at once; what
// the callback leaves alone keeps its default.
Metadata With(std::function<void(Metadata&)> fill) {
  Metadata m;
  fill(m);
  return m;
}

// Erases the concrete rule type so that one table can hold rules of different classes. A build
// error is recorded with ADD_FAILURE, since ASSERT_* cannot be used in a function that returns a
// value, and the null returned then stops ExpectMatches at that case.
template <class T>
RulePtr Must(Result<std::shared_ptr<T>> built) {
  if (!built) ADD_FAILURE() << built.error().text();
  return built ? RulePtr(*built) : nullptr;
}

// One rule against one connection, with the outcome expected of it.
struct MatchCase {
  std::string name;
  RulePtr rule;
  Metadata metadata;
  bool matched;
};

void ExpectMatches(const std::vector<MatchCase>& cases) {
  // Each case is copied because Match takes the metadata by non-const reference while the table is
  // const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.rule, nullptr);
    // The helper carries no callbacks here, so a rule that would like to resolve or look up a
    // process has to cope without them. The "no address" case depends on this: its rule may
    // resolve, has nothing to do it with, and must report no match.
    const auto [matched, adapter] = c.rule->Match(c.metadata, {});
    EXPECT_EQ(matched, c.matched);
    // The adapter matters only on a match. DSCP and DomainRegex, for example, return theirs on a
    // miss as well, so checking it there would pin down something callers should not rely on.
    if (matched) {
      EXPECT_EQ(adapter, "T");
    }
  }
}

TEST(DomainRules, MatchTheHostOrTheSniffedHost) {
  // Both names are set and differ, so a rule reading the wrong one gives the opposite answer.
  const auto sniffed = With([](Metadata& m) {
    m.Host = "a.example";
    m.SniffHost = "b.example";
  });
  // Patterns are lower-cased when the rule is built but the host is not lowered when matching,
  // hence the miss for "Example.COM"; only the regex ignores case by itself. For the suffix
  // "a.example", "ba.example" ends with the right bytes but has "b" where a dot is needed. In
  // "a?.example" the "?" uses up the dot of "a.example", leaving nothing for the literal dot.
  // Lookaround and backreferences are part of the accepted syntax, so an engine without them, such
  // as RE2, would not do. A host that is not valid UTF-8 is a plain miss.
  ExpectMatches({
      {"domain exact", NewDomain("Example.COM", "T"), Host("example.com"), true},
      {"domain subdomain", NewDomain("example.com", "T"), Host("sub.example.com"), false},
      {"host not lowered", NewDomain("example.com", "T"), Host("Example.COM"), false},
      {"sniffed host wins", NewDomain("b.example", "T"), sniffed, true},
      {"host ignored when sniffed", NewDomain("a.example", "T"), sniffed, false},
      {"suffix itself", NewDomainSuffix("a.example", "T"), Host("a.example"), true},
      {"suffix below", NewDomainSuffix("a.example", "T"), Host("x.a.example"), true},
      {"suffix not a label", NewDomainSuffix("a.example", "T"), Host("ba.example"), false},
      {"suffix longer", NewDomainSuffix("a.example", "T"), Host("example"), false},
      {"keyword", NewDomainKeyword("shop", "T"), Host("eshop.example.net"), true},
      {"keyword absent", NewDomainKeyword("shop", "T"), Host("example.net"), false},
      {"wildcard below", NewDomainWildcard("*.a.example", "T"), Host("x.y.a.example"), true},
      {"wildcard not bare", NewDomainWildcard("*.a.example", "T"), Host("a.example"), false},
      {"wildcard ?", NewDomainWildcard("a?.example", "T"), Host("ab.example"), true},
      {"wildcard ? needs a byte", NewDomainWildcard("a?.example", "T"), Host("a.example"), false},
      {"wildcard * no host", NewDomainWildcard("*", "T"), Metadata{}, true},
      {"regex ignores case", Must(NewDomainRegex(R"(^a{1,3}\.com$)", "T")), Host("AA.com"), true},
      {"regex bounded", Must(NewDomainRegex(R"(^a{1,3}\.com$)", "T")), Host("aaaa.com"), false},
      {"regex searches", Must(NewDomainRegex(R"(ads)", "T")), Host("x.ads.example"), true},
      {"regex lookahead", Must(NewDomainRegex(R"(^(?!ads\.).*\.example$)", "T")),
       Host("cdn.example"), true},
      {"regex lookahead refuses", Must(NewDomainRegex(R"(^(?!ads\.).*\.example$)", "T")),
       Host("ads.x.example"), false},
      {"regex backreference", Must(NewDomainRegex(R"(^(\w)\1\.example$)", "T")), Host("aa.example"),
       true},
      {"regex lookbehind", Must(NewDomainRegex(R"((?<=\.)cdn\.)", "T")), Host("x.cdn.example"),
       true},
      {"regex bad UTF-8 host", Must(NewDomainRegex(R"(^x)", "T")), Host("\xff\xfe"), false},
  });
}

// "ÄB.Example" shows that lowering covers letters outside ASCII, which a bytewise tolower would
// leave alone. The regex keeps its text as written, because lowering could change its meaning, as
// from \S to \s.
TEST(DomainRules, PayloadsAreTheLowerCasedPatterns) {
  EXPECT_EQ(NewDomain("Example.COM", "T")->Payload(), "example.com");
  EXPECT_EQ(NewDomainSuffix("ÄB.Example", "T")->Payload(), "äb.example");
  EXPECT_EQ(NewDomainKeyword("SHOP", "T")->Payload(), "shop");
  EXPECT_EQ(NewDomainWildcard("*.A.example", "T")->Payload(), "*.a.example");
  EXPECT_EQ((*NewDomainRegex("^A,B$", "T"))->Payload(), "^A,B$");
  EXPECT_EQ(NewDomain("x", "T")->RuleType(), RuleType::Domain);
  EXPECT_EQ(NewDomainWildcard("x", "T")->RuleType(), RuleType::DomainWildcard);
  EXPECT_TRUE(NewDomain("x", "T")->ProviderNames().empty());
}

TEST(DomainRegex, RefusesWhatOnlyDotNetReads) {
  // The first three are .NET constructs: a balancing group, a lookbehind of variable length and a
  // Unicode block name. The last two, an unclosed group and a count whose minimum exceeds its
  // maximum, are malformed in themselves.
  for (const char* pattern : {"(?<open-close>x)", "(?<=a+)b", R"(\p{IsGreek})", "(", "a{2,1}"}) {
    SCOPED_TRACE(pattern);
    auto rule = NewDomainRegex(pattern, "T");
    ASSERT_FALSE(rule);
    EXPECT_NE(rule.error().text().find("error parsing regexp"), std::string::npos);
  }
}

TEST(IPRules, MatchTheAddressOfTheirSide) {
  // Source and destination lie in different networks and end in different octets, so a rule that
  // reads the wrong side fails its case.
  const auto source = With([](Metadata& m) {
    m.SrcIP = IP("192.168.1.9");
    m.DstIP = IP("8.8.8.8");
  });
  auto src = [](const char* payload, const std::string& adapter) {
    return NewIPCIDR(payload, adapter, {WithIPCIDRSourceIP(true), WithIPCIDRNoResolve(true)});
  };
  ExpectMatches({
      {"cidr unmasked address", Must(NewIPCIDR("192.168.1.7/24", "T")), Dst("192.168.1.200"), true},
      {"cidr outside", Must(NewIPCIDR("192.168.1.7/24", "T")), Dst("192.168.2.1"), false},
      {"cidr odd length", Must(NewIPCIDR("10.0.0.0/9", "T")), Dst("10.127.0.1"), true},
      {"cidr odd length outside", Must(NewIPCIDR("10.0.0.0/9", "T")), Dst("10.128.0.1"), false},
      {"v4 prefix, mapped v6", Must(NewIPCIDR("10.0.0.0/8", "T")), Dst("::ffff:10.1.2.3"), false},
      {"v6 prefix", Must(NewIPCIDR("2001:db8::/32", "T")), Dst("2001:db8::1"), true},
      {"v6 prefix, v4 address", Must(NewIPCIDR("::/0", "T")), Dst("10.0.0.1"), false},
      {"cidr6 keyword takes v4", Must(NewIPCIDR("0.0.0.0/0", "T")), Dst("1.1.1.1"), true},
      {"mapped prefix", Must(NewIPCIDR("::ffff:10.0.0.0/104", "T")), Dst("::ffff:10.1.2.3"), true},
      {"no address", Must(NewIPCIDR("0.0.0.0/0", "T")), Host("a.example"), false},
      {"source rule", Must(src("192.168.1.0/24", "T")), source, true},
      {"destination rule", Must(NewIPCIDR("192.168.1.0/24", "T")), source, false},
      {"suffix /8", Must(NewIPSuffix("0.0.0.5/8", "T", false, false)), Dst("1.2.3.5"), true},
      {"suffix /8 other", Must(NewIPSuffix("0.0.0.5/8", "T", false, false)), Dst("1.2.3.6"), false},
      {"suffix family", Must(NewIPSuffix("0.0.0.5/8", "T", false, false)), Dst("::5"), false},
      {"suffix /12 low bits", Must(NewIPSuffix("0.0.17.5/12", "T", false, false)), Dst("9.9.1.5"),
       true},
      {"suffix /12 other bits", Must(NewIPSuffix("0.0.17.5/12", "T", false, false)), Dst("9.9.2.5"),
       false},
      {"suffix /0", Must(NewIPSuffix("1.2.3.4/0", "T", false, false)), Dst("5.6.7.8"), true},
      {"suffix v6", Must(NewIPSuffix("::1:2/32", "T", false, false)), Dst("2001:db8::1:2"), true},
      {"source suffix", Must(NewIPSuffix("0.0.0.9/8", "T", true, true)), source, true},
  });
}

TEST(IPRules, ZonesAreIgnoredAndPayloadsCanonical) {
  // The canonical text is lower case with zeros compressed, but the bits after the prefix stay:
  // the payload is "fe80::1/10", not "fe80::/10".
  auto rule = *NewIPCIDR("FE80:0::1/10", "T");
  EXPECT_EQ(rule->Payload(), "fe80::1/10");
  Metadata m;
  auto zoned = IP("fe80::2").to_v6();
  // A zone on the connection's address is ignored by the match, whereas a zone written in the
  // payload is refused, as the "cidr zone" case of RefuseBadPayloads shows.
  zoned.scope_id(3);
  m.DstIP = boost::asio::ip::address(zoned);
  EXPECT_TRUE(rule->Match(m, {}).first);
  EXPECT_EQ((*NewIPSuffix("::5/8", "T", false, false))->Payload(), "::5/8");
  EXPECT_EQ((*NewIPCIDR("10.0.0.0/8", "T", {WithIPCIDRSourceIP(true)}))->RuleType(),
            RuleType::SrcIPCIDR);
  EXPECT_EQ((*NewIPSuffix("::5/8", "T", true, true))->RuleType(), RuleType::SrcIPSuffix);
}

// A destination rule may ask for the host to be resolved, a source rule must not: "cidr source"
// expects no call although no-resolve was not given, since resolving the host says nothing about
// the sender.
TEST(IPRules, ResolveUnlessNoResolveOrSource) {
  struct Case {
    std::string name;
    RulePtr rule;
    int resolves;
    bool matched;
  };
  const std::vector<Case> cases = {
      {"cidr resolves", Must(NewIPCIDR("10.0.0.0/8", "T")), 1, true},
      {"cidr no-resolve", Must(NewIPCIDR("10.0.0.0/8", "T", {WithIPCIDRNoResolve(true)})), 0,
       false},
      {"cidr source", Must(NewIPCIDR("10.0.0.0/8", "T", {WithIPCIDRSourceIP(true)})), 0, false},
      {"suffix resolves", Must(NewIPSuffix("0.0.0.1/8", "T", false, false)), 1, true},
      {"suffix no-resolve", Must(NewIPSuffix("0.0.0.1/8", "T", false, true)), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Metadata m = Host("a.example");
    int resolves = 0;
    constant::RuleMatchHelper helper;
    helper.ResolveIP = [&] {
      ++resolves;
      m.DstIP = IP("10.0.0.1");
    };
    EXPECT_EQ(c.rule->Match(m, helper).first, c.matched);
    EXPECT_EQ(resolves, c.resolves);
  }
}

TEST(PortAndDSCPRules, MatchTheirRanges) {
  auto dst = [](uint16_t port) { return With([port](Metadata& m) { m.DstPort = port; }); };
  auto dscp = [](uint8_t v) { return With([v](Metadata& m) { m.DSCP = v; }); };
  // One rule object serves several cases, so a match must leave nothing behind that affects the
  // next connection.
  const auto ports = Must(NewPort("80/443/8000-8100", "T", RuleType::DstPort));
  // Bounds in the wrong order are swapped, not refused: this covers 8000 to 9000, and 8500 falls
  // inside.
  const auto reversed = Must(NewPort("9000-8000", "T", RuleType::DstPort));
  // Both ends of a range belong to it, so 8100 matches and 8101 does not. The same payload "53" is
  // tried against a source and a destination port to show that the rule type picks the field. "*"
  // is accepted for DSCP, while NewPort refuses it.
  ExpectMatches({
      {"80", ports, dst(80), true},
      {"443", ports, dst(443), true},
      {"8000", ports, dst(8000), true},
      {"8100", ports, dst(8100), true},
      {"8101", ports, dst(8101), false},
      {"reversed range", reversed, dst(8500), true},
      {"src port", Must(NewPort("53", "T", RuleType::SrcPort)),
       With([](Metadata& m) { m.SrcPort = 53; }), true},
      {"src port reads source", Must(NewPort("53", "T", RuleType::SrcPort)), dst(53), false},
      {"in port", Must(NewPort("7890", "T", RuleType::InPort)),
       With([](Metadata& m) { m.InPort = 7890; }), true},
      {"dscp any", Must(NewDSCP("*", "T")), dscp(12), true},
      {"dscp 46", Must(NewDSCP("46", "T")), dscp(46), true},
      {"dscp not 46", Must(NewDSCP("46", "T")), dscp(45), false},
      {"dscp range", Must(NewDSCP("10-20", "T")), dscp(20), true},
  });
  EXPECT_EQ(ports->Payload(), "80/443/8000-8100");
  EXPECT_EQ(ports->RuleType(), RuleType::DstPort);
}

TEST(OtherRules, MatchTheirConnectionFields) {
  const auto udp = With([](Metadata& m) { m.NetWork = constant::UDP; });
  auto user = [](std::string u) { return With([u](Metadata& m) { m.InUser = u; }); };
  auto inType = [](constant::Type t) { return With([t](Metadata& m) { m.Type = t; }); };
  // Lists are split at "/" and each part is trimmed, so "alice/ bob" holds "bob" without the
  // space. User names are compared with case, while network and inbound type names are read
  // without it. "socks" stands for both SOCKS4 and SOCKS5.
  ExpectMatches({
      {"network udp", Must(NewNetworkType("udp", "T")), udp, true},
      {"network tcp", Must(NewNetworkType("TCP", "T")), udp, false},
      {"in user trimmed", Must(NewInUser("alice/ bob", "T")), user("bob"), true},
      {"in user case", Must(NewInUser("alice/ bob", "T")), user("Bob"), false},
      {"in name", Must(NewInName("mixed/socks-in", "T")),
       With([](Metadata& m) { m.InName = "socks-in"; }), true},
      {"in name reads name", Must(NewInName("alice", "T")), user("alice"), false},
      {"rematch name", Must(NewRematchName("r1", "T")),
       With([](Metadata& m) { m.RematchName = "r1"; }), true},
      {"in type socks4", Must(NewInType("socks", "T")), inType(constant::SOCKS4), true},
      {"in type socks5", Must(NewInType("socks", "T")), inType(constant::SOCKS5), true},
      {"in type other", Must(NewInType("socks", "T")), inType(constant::HTTP), false},
      {"in type list", Must(NewInType("http/ Tun", "T")), inType(constant::TUN), true},
      {"match", NewMatch("T"), Metadata{}, true},
  });
  // Payloads differ in form: the network is reported in lower case, the inbound type in upper
  // case, and a name list exactly as written, with its inner space.
  EXPECT_EQ((*NewNetworkType("UDP", "T"))->Payload(), "udp");
  EXPECT_EQ((*NewInType("socks", "T"))->Payload(), "SOCKS");
  EXPECT_EQ((*NewInUser("alice/ bob", "T"))->Payload(), "alice/ bob");
  EXPECT_EQ((*NewRematchName("r1", "T"))->RuleType(), RuleType::RematchName);
  EXPECT_EQ(NewMatch("T")->Payload(), "");
}

TEST(ProcessRules, LookTheProcessUpAndCompare) {
  struct Case {
    std::string name;
    RuleType type;
    std::string pattern;
    std::string process;
    std::string path;
    bool matched;
  };
  const std::vector<Case> cases = {
      {"name folds case", RuleType::ProcessName, "chrome.exe", "Chrome.EXE", "", true},
      {"name is not path", RuleType::ProcessName, "chrome.exe", "", "chrome.exe", false},
      {"name folds Unicode", RuleType::ProcessName, "ÉDIT", "édit", "", true},
      {"path", RuleType::ProcessPath, "/usr/bin/curl", "", "/USR/bin/curl", true},
      {"name regex", RuleType::ProcessNameRegex, "^chrom(e|ium)$", "CHROMIUM", "", true},
      {"path regex", RuleType::ProcessPathRegex, "^/opt/", "", "/usr/opt/x", false},
      {"name wildcard", RuleType::ProcessNameWildcard, "Chrom*.exe", "chrome.EXE", "", true},
      {"path wildcard", RuleType::ProcessPathWildcard, "/usr/*/curl", "", "/usr/local/bin/curl",
       true},
      {"unknown process, star", RuleType::ProcessNameWildcard, "*", "", "", true},
      {"unknown process, empty regex", RuleType::ProcessNameRegex, "^$", "", "", true},
      {"unknown process, name", RuleType::ProcessName, "curl", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rule = NewProcess(c.pattern, "T", c.type);
    ASSERT_TRUE(rule) << rule.error().text();
    EXPECT_EQ((*rule)->RuleType(), c.type);
    // Case is folded only for comparing; the payload keeps the pattern as given, such as
    // "Chrom*.exe".
    EXPECT_EQ((*rule)->Payload(), c.pattern);
    Metadata m;
    int lookups = 0;
    constant::RuleMatchHelper helper;
    // Process and path are filled in only by this callback, so a rule that compared before calling
    // it would see empty fields.
    helper.FindProcess = [&] {
      ++lookups;
      m.Process = c.process;
      m.ProcessPath = c.path;
    };
    EXPECT_EQ((*rule)->Match(m, helper).first, c.matched);
    // Exactly one lookup is expected in each case, even for "*", whose result does not depend on
    // what the lookup finds.
    EXPECT_EQ(lookups, 1);
  }
}

TEST(BasicRules, RefuseBadPayloads) {
  struct Case {
    std::string name;
    std::function<Error()> build;
    std::string text;
    // Whether Is finds ErrPayload in the error's chain. Address and port rules wrap it, while the
    // DSCP, network, name and inbound type rules return errors of their own.
    bool wrapsPayloadError;
  };
  // The builders return Results of different types; reducing each to its Error lets one
  // std::function signature serve them all.
  auto err = [](auto result) { return result.error(); };
  // Numbers are read strictly: "/08", "/-0" and "010" are refused although a lenient parser would
  // take them as 8, 0 and 10. DSCP fails at two stages: 64 fits the 8-bit type and is stopped by
  // the limit of 63, while 300 does not fit and is already a parse error. In a name list a single
  // empty part spoils the whole payload, so "a/" is refused even though "a" alone would do.
  const std::vector<Case> cases = {
      {"cidr no length", [&] { return err(NewIPCIDR("10.0.0.0", "T")); }, "payloadRule error",
       true},
      {"cidr zone", [&] { return err(NewIPCIDR("fe80::1%eth0/64", "T")); }, "payloadRule error",
       true},
      {"cidr too long", [&] { return err(NewIPCIDR("10.0.0.0/33", "T")); }, "payloadRule error",
       true},
      {"cidr leading zero", [&] { return err(NewIPCIDR("10.0.0.0/08", "T")); }, "payloadRule error",
       true},
      {"cidr signed", [&] { return err(NewIPCIDR("10.0.0.0/-0", "T")); }, "payloadRule error",
       true},
      {"cidr octet leading zero", [&] { return err(NewIPCIDR("010.0.0.1/8", "T")); },
       "payloadRule error", true},
      {"cidr host", [&] { return err(NewIPCIDR("a.example/8", "T")); }, "payloadRule error", true},
      {"suffix", [&] { return err(NewIPSuffix("1.2.3/8", "T", false, false)); },
       "payloadRule error", true},
      {"port star", [&] { return err(NewPort("*", "T", RuleType::DstPort)); }, "payloadRule error",
       true},
      {"port too big", [&] { return err(NewPort("70000", "T", RuleType::DstPort)); },
       "payloadRule error, invalid range: 70000", true},
      {"port too many",
       [&] {
         // 29 entries, one more than the 28 a port rule accepts.
         return err(
             NewPort("1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20/21/22/23/24/25/"
                     "26/27/28/29",
                     "T", RuleType::DstPort));
       },
       "payloadRule error, intRanges error, too many ranges to use, maximum support 28 ranges",
       true},
      {"dscp 64", [&] { return err(NewDSCP("64", "T")); }, "DSCP couldn't be negative or exceed 63",
       false},
      {"dscp range", [&] { return err(NewDSCP("10-64", "T")); },
       "DSCP couldn't be negative or exceed 63", false},
      {"dscp 300", [&] { return err(NewDSCP("300", "T")); },
       "parse DSCP rule fail: invalid range: 300", false},
      {"network all", [&] { return err(NewNetworkType("all", "T")); },
       "unsupported network type, only TCP/UDP", false},
      {"in user empty", [&] { return err(NewInUser("alice//", "T")); }, "in user couldn't be empty",
       false},
      {"in name empty", [&] { return err(NewInName(" ", "T")); }, "in name couldn't be empty",
       false},
      {"rematch empty", [&] { return err(NewRematchName("a/", "T")); },
       "rematch name couldn't be empty", false},
      {"in type empty", [&] { return err(NewInType("http//", "T")); }, "in type couldn't be empty",
       false},
      {"in type unknown", [&] { return err(NewInType("http/foo", "T")); }, "unknown type: FOO",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error e = c.build();
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(Is(e, ErrPayload), c.wrapsPayloadError);
  }
  // "(" is an unclosed group when read as a regex, but an ordinary string for a plain process
  // name.
  EXPECT_FALSE(NewProcess("(", "T", RuleType::ProcessNameRegex));
  EXPECT_TRUE(NewProcess("(", "T", RuleType::ProcessName));
}

}  // namespace
}  // namespace tarsel::rules::common
