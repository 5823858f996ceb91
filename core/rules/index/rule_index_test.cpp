#include "rules/index/rule_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rules/parser.h"

namespace tarsel::rules::index {
namespace {

namespace asio = boost::asio;
using wrapper::RuleWrapper;

// A main rule list as the configuration builds it: parsed lines, each wrapped.
common::RuleList Wrapped(const std::vector<std::string>& lines) {
  common::RuleList list;
  for (const auto& line : lines) {
    const common::RulePayload parts = common::ParseRulePayload(line, true);
    auto rule = ParseRule(parts.type, parts.payload, parts.target, parts.params, nullptr);
    EXPECT_TRUE(rule) << line << ": " << rule.error().text();
    list.push_back(wrapper::NewRuleWrapper(std::move(*rule)));
  }
  return list;
}

RuleWrapper& At(const common::RuleList& list, size_t i) {
  return static_cast<RuleWrapper&>(*list[i]);
}

using Resolver = std::function<constant::IP(const std::string&)>;

// What one proxy choice did: the rules that matched (a rule naming PASS is passed over and
// the walk goes on, as the tunnel does for a Pass adapter), the lookups it made, and what
// they left in the metadata.
struct Choice {
  std::vector<size_t> matched;
  int resolutions = 0;
  int process_lookups = 0;
  constant::IP dst;
  std::string process;

  friend bool operator==(const Choice&, const Choice&) = default;
};

std::ostream& operator<<(std::ostream& out, const Choice& c) {
  out << "matched";
  for (size_t m : c.matched)
    out << " " << m;
  return out << "; resolutions " << c.resolutions << "; process lookups " << c.process_lookups
             << "; dst " << constant::IPText(c.dst) << "; process " << c.process;
}

// The walk as written: every rule asked in order through its wrapper, with lookups that
// finish at once.
Choice PlainWalk(const common::RuleList& list, constant::Metadata m, const Resolver& resolve) {
  Choice c;
  bool resolved = false;
  bool process_pending = true;
  constant::RuleMatchHelper helper;
  helper.ResolveIP = [&] {
    if (resolved || m.Host.empty() || m.DstIP) return;
    resolved = true;
    ++c.resolutions;
    m.DstIP = resolve(m.Host);
  };
  helper.FindProcess = [&] {
    if (!process_pending) return;
    process_pending = false;
    ++c.process_lookups;
    m.Process = "curl";
  };
  for (size_t i = 0; i < list.size(); ++i) {
    auto [matched, adapter] = list[i]->Match(m, helper);
    if (!matched) continue;
    c.matched.push_back(i);
    if (adapter != "PASS") break;
  }
  c.dst = m.DstIP;
  c.process = m.Process;
  return c;
}

// The walk as the tunnel runs it on an index: a rule's wish for the destination's IP stops
// the walk, the lookup runs outside it, and the walk goes on from that rule. With
// `resolve_at_once` the lookup finishes inside the rule's ask instead, as for a caller that
// can resolve on the spot.
Choice IndexedWalk(const RuleIndex& index, constant::Metadata m, const Resolver& resolve,
                   bool resolve_at_once) {
  Choice c;
  RuleLookups lookups;
  bool process_pending = true;
  constant::RuleMatchHelper helper;
  helper.ResolveIP = [&] {
    if (lookups.resolved || m.Host.empty() || m.DstIP) return;
    if (!resolve_at_once) {
      lookups.resolve_wanted = true;
      return;
    }
    lookups.resolved = true;
    ++c.resolutions;
    m.DstIP = resolve(m.Host);
  };
  helper.FindProcess = [&] {
    if (!process_pending || lookups.resolve_wanted) return;
    process_pending = false;
    ++c.process_lookups;
    m.Process = "curl";
  };
  for (size_t from = 0;;) {
    WalkStep step = index.Next(m, helper, lookups, from);
    if (step.kind == WalkStep::Kind::End) break;
    if (step.kind == WalkStep::Kind::NeedsResolution) {
      lookups.resolve_wanted = false;
      lookups.resolved = true;
      ++c.resolutions;
      m.DstIP = resolve(m.Host);
      from = step.position;
      continue;
    }
    c.matched.push_back(step.position);
    EXPECT_EQ(step.adapter, index.Rules()[step.position]->Adapter());
    if (step.adapter != "PASS") break;
    from = step.position + 1;
  }
  c.dst = m.DstIP;
  c.process = m.Process;
  return c;
}

constant::IP Ip(const std::string& text) {
  return asio::ip::make_address(text);
}

// Small pools, so that rules overlap, keywords share pieces and most connections match
// something somewhere in the list.
class RandomConfig {
 public:
  explicit RandomConfig(uint32_t seed) : rng_(seed) {}

  std::string Domain() {
    static const char* labels[] = {"a", "b", "ab", "ba", "aab", "x-y"};
    static const char* tops[] = {"x", "y", "ab"};
    std::string name;
    for (size_t n = Pick(3) + 1; n > 0; --n)
      name += std::string(labels[Pick(std::size(labels))]) + ".";
    return name + tops[Pick(std::size(tops))];
  }

  std::string V4() { return "10.0." + std::to_string(Pick(3)) + "." + std::to_string(Pick(4)); }
  std::string V6() { return "fd00::" + std::to_string(Pick(4)); }

  std::string Line() {
    static const char* targets[] = {"T1", "T2", "PASS"};
    const std::string target = targets[Pick(std::size(targets))];
    const std::string resolve = Pick(3) == 0 ? ",no-resolve" : "";
    switch (Pick(22)) {
      case 0:
      case 1:
        return "DOMAIN," + Domain() + "," + target;
      case 2:
      case 3:
      case 4: {
        const std::string d = Domain();
        return "DOMAIN-SUFFIX," + (Pick(2) ? d : d.substr(d.rfind('.') + 1)) + "," + target;
      }
      case 5: {
        static const char* keywords[] = {"a", "ab", "aab", "b.x", "ba", ".", "y-a", "x"};
        return "DOMAIN-KEYWORD," + std::string(keywords[Pick(std::size(keywords))]) + "," + target;
      }
      case 6: {
        static const char* prefixes[] = {"10.0.0.0/16", "10.0.1.0/24", "10.0.2.3/32",
                                         "10.0.1.7/30", "0.0.0.0/0",   "::ffff:10.0.0.0/104"};
        return "IP-CIDR," + std::string(prefixes[Pick(std::size(prefixes))]) + "," + target +
               resolve;
      }
      case 7:
        return "IP-CIDR," + V4() + "/" + std::to_string(24 + Pick(9)) + "," + target + resolve;
      case 8:
        return "IP-CIDR6," + V6() + "/" + std::to_string(120 + Pick(9)) + "," + target + resolve;
      case 9:
        return "SRC-IP-CIDR," + V4() + "/" + std::to_string(28 + Pick(5)) + "," + target;
      case 10:
        return "IP-SUFFIX,0.0.0." + std::to_string(Pick(4)) + "/" + std::to_string(Pick(9)) + "," +
               target + resolve;
      case 11:
        return "SRC-IP-SUFFIX,::" + std::to_string(Pick(4)) + "/8," + target;
      case 12:
      case 13: {
        static const char* ports[] = {"80",       "443",     "80/443", "1000-2000",
                                      "53/80-90", "0-65535", "443/443"};
        static const char* kinds[] = {"DST-PORT", "SRC-PORT", "IN-PORT"};
        return std::string(kinds[Pick(3)]) + "," + ports[Pick(std::size(ports))] + "," + target;
      }
      case 14:
        return "NETWORK," + std::string(Pick(2) ? "tcp" : "udp") + "," + target;
      case 15:
        return "PROCESS-NAME,curl," + target;
      case 16:
        return "AND,((IP-CIDR,10.0.0.0/16),(PROCESS-NAME,curl))," + target;
      case 17:
        return "OR,((IP-CIDR,10.0.1.0/24),(PROCESS-NAME,curl))," + target;
      case 18:
        return "NOT,((DOMAIN-SUFFIX," + Domain() + "))," + target;
      case 19:
        return "DOMAIN-REGEX,^a.*\\.x$," + target;
      case 20:
        return "DOMAIN-WILDCARD,*.ab," + target;
      default:
        return Pick(4) == 0 ? "MATCH," + target : "DST-PORT,8080," + target;
    }
  }

  constant::Metadata Connection() {
    constant::Metadata m;
    m.NetWork = Pick(2) ? constant::TCP : constant::UDP;
    if (Pick(5) != 0) m.Host = Domain();
    if (Pick(6) == 0) m.SniffHost = Domain();
    switch (Pick(5)) {
      case 0:
        m.DstIP = Ip(V4());
        break;
      case 1:
        m.DstIP = Ip(Pick(2) ? V6() : "::ffff:" + V4());
        break;
      default:
        break;
    }
    m.SrcIP = Pick(4) == 0 ? Ip(V6()) : Ip(V4());
    static const uint16_t ports[] = {53, 80, 85, 443, 1500, 8080};
    m.DstPort = ports[Pick(std::size(ports))];
    m.SrcPort = ports[Pick(std::size(ports))];
    m.InPort = ports[Pick(std::size(ports))];
    return m;
  }

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

// A host resolves to an address that depends only on its name; some names do not resolve.
constant::IP ResolveByName(const std::string& host) {
  const size_t h = std::hash<std::string>{}(host);
  if (h % 5 == 0) return std::nullopt;
  if (h % 7 == 0) return Ip("fd00::" + std::to_string(h % 4));
  return Ip("10.0." + std::to_string(h % 3) + "." + std::to_string(h / 3 % 4));
}

void ExpectSameStatistics(const common::RuleList& plain, const common::RuleList& indexed,
                          const std::string& where) {
  for (size_t i = 0; i < plain.size(); ++i) {
    const RuleWrapper& p = At(plain, i);
    const RuleWrapper& x = At(indexed, i);
    EXPECT_EQ(x.HitCount(), p.HitCount()) << where << " rule " << i << " " << p.Payload();
    EXPECT_EQ(x.MissCount(), p.MissCount()) << where << " rule " << i << " " << p.Payload();
    EXPECT_EQ(x.MissAt() == std::chrono::system_clock::time_point{},
              p.MissAt() == std::chrono::system_clock::time_point{})
        << where << " rule " << i;
  }
}

// Random lists and connections: the index gives the same rules, the same lookups and the same
// statistics as asking every rule, disabled rules included.
TEST(RuleIndex, AgreesWithThePlainWalk) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    RandomConfig random(seed);
    std::vector<std::string> lines(random.Pick(60) + 1);
    for (auto& line : lines)
      line = random.Line();
    const common::RuleList plain = Wrapped(lines);
    const common::RuleList indexed = Wrapped(lines);
    const common::RuleList indexed_at_once = Wrapped(lines);
    auto index = std::make_unique<RuleIndex>(indexed);
    auto index_at_once = std::make_unique<RuleIndex>(indexed_at_once);
    for (int connection = 0; connection < 150; ++connection) {
      if (random.Pick(10) == 0) {
        const size_t i = random.Pick(lines.size());
        const bool off = !At(plain, i).IsDisabled();
        for (const auto* list : {&plain, &indexed, &indexed_at_once})
          At(*list, i).SetDisabled(off);
      }
      const constant::Metadata m = random.Connection();
      const Choice want = PlainWalk(plain, m, ResolveByName);
      const std::string where = "seed " + std::to_string(seed) + " connection " +
                                std::to_string(connection) + " host " + m.Host + " sniffed " +
                                m.SniffHost + " dst " + constant::IPText(m.DstIP);
      ASSERT_EQ(IndexedWalk(*index, m, ResolveByName, false), want) << where;
      ASSERT_EQ(IndexedWalk(*index_at_once, m, ResolveByName, true), want) << where;
    }
    const std::string where = "seed " + std::to_string(seed);
    ExpectSameStatistics(plain, indexed, where);
    ExpectSameStatistics(plain, indexed_at_once, where + " resolving at once");
    // A new configuration drops the index; the wrappers keep what it counted.
    index.reset();
    ExpectSameStatistics(plain, indexed, where + " after the index went");
  }
}

// The wish for the destination's IP stops the walk at the first rule that resolves, after the
// rules before it missed, and that rule is counted once, when the walk comes back to it.
TEST(RuleIndex, StopsForTheLookupAndCountsTheRuleOnce) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::optional<std::string> resolved;  // the destination's address; none: lookup fails
    size_t stop;                          // where the walk stops for the lookup
    std::optional<size_t> match;          // where it matches after the lookup
  };
  const std::vector<Case> cases = {
      {"indexed IP rule",
       {"DOMAIN-SUFFIX,other.x,T1", "IP-CIDR,10.0.0.0/8,T1,no-resolve", "IP-CIDR,10.0.0.0/8,T2",
        "MATCH,T1"},
       "10.1.2.3",
       2,
       2},
      {"indexed IP rule, lookup fails",
       {"DOMAIN-SUFFIX,other.x,T1", "IP-CIDR,10.0.0.0/8,T2", "MATCH,T1"},
       std::nullopt,
       1,
       2},
      {"logic rule asked one by one",
       {"NETWORK,udp,T1", "AND,((IP-CIDR,10.0.0.0/8),(DST-PORT,443)),T2", "MATCH,T1"},
       "10.1.2.3",
       1,
       1},
      {"a domain match before the IP rule needs no lookup",
       {"DOMAIN,a.x,T1", "IP-CIDR,10.0.0.0/8,T2"},
       "10.1.2.3",
       SIZE_MAX,
       0},
  };
  for (const auto& c : cases) {
    const common::RuleList list = Wrapped(c.lines);
    RuleIndex index(list);
    constant::Metadata m;
    m.Host = "a.x";
    m.DstPort = 443;
    RuleLookups lookups;
    constant::RuleMatchHelper helper;
    helper.ResolveIP = [&] {
      if (!lookups.resolved && !m.DstIP) lookups.resolve_wanted = true;
    };
    WalkStep step = index.Next(m, helper, lookups, 0);
    if (c.stop != SIZE_MAX) {
      ASSERT_EQ(step.kind, WalkStep::Kind::NeedsResolution) << c.name;
      EXPECT_EQ(step.position, c.stop) << c.name;
      lookups.resolve_wanted = false;
      lookups.resolved = true;
      if (c.resolved) m.DstIP = Ip(*c.resolved);
      step = index.Next(m, helper, lookups, step.position);
    }
    ASSERT_EQ(step.kind, WalkStep::Kind::Matched) << c.name;
    EXPECT_EQ(step.position, *c.match) << c.name;
    for (size_t i = 0; i < list.size(); ++i) {
      const uint64_t hits = i == *c.match ? 1 : 0;
      const uint64_t misses = i < *c.match ? 1 : 0;
      EXPECT_EQ(At(list, i).HitCount(), hits) << c.name << " rule " << i;
      EXPECT_EQ(At(list, i).MissCount(), misses) << c.name << " rule " << i;
    }
  }
}

// Two indexes over the same wrappers (a list handed over twice) both count into them.
TEST(RuleIndex, WrappersIndexedTwiceCountBoth) {
  const common::RuleList list = Wrapped({"DOMAIN,b.x,T1", "DOMAIN,a.x,T2"});
  auto first = std::make_unique<RuleIndex>(list);
  RuleIndex second(list);
  constant::Metadata m;
  m.Host = "a.x";
  EXPECT_EQ(first->Next(m, {}, {}, 0).position, 1u);
  EXPECT_EQ(second.Next(m, {}, {}, 0).position, 1u);
  EXPECT_EQ(At(list, 0).MissCount(), 2u);
  first.reset();
  EXPECT_EQ(second.Next(m, {}, {}, 0).position, 1u);
  EXPECT_EQ(At(list, 0).MissCount(), 3u);
  EXPECT_EQ(At(list, 1).HitCount(), 3u);
}

// Walks on many threads at once count every hit and miss.
TEST(RuleIndex, ConcurrentWalksCountExactly) {
  const common::RuleList list =
      Wrapped({"DOMAIN,b.x,T1", "DST-PORT,80,T1", "NETWORK,udp,T1", "DOMAIN-SUFFIX,x,T2"});
  RuleIndex index(list);
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      constant::Metadata m;
      m.Host = "a.x";
      m.DstPort = 443;
      for (int i = 0; i < kEach; ++i)
        EXPECT_EQ(index.Next(m, {}, {}, 0).position, 3u);
    });
  }
  for (auto& t : threads)
    t.join();
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(At(list, i).MissCount(), uint64_t{kThreads * kEach}) << "rule " << i;
  EXPECT_EQ(At(list, 3).HitCount(), uint64_t{kThreads * kEach});
}

}  // namespace
}  // namespace tarsel::rules::index
