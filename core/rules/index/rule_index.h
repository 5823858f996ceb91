#pragma once
// A rule list prepared for the tunnel's walk. The walk asks the rules in order and takes the
// first that matches; asked one by one, 10,000 rules cost a few hundred microseconds per
// connection. Here the rules whose test is a plain lookup (DOMAIN, DOMAIN-SUFFIX,
// DOMAIN-KEYWORD, the IP-CIDR and IP-SUFFIX family, SRC-PORT, DST-PORT, IN-PORT) are held in
// indexes that give the lowest matching position at once; every other rule (logic rules,
// SUB-RULE, process rules, regular expressions, MATCH, ...) is still asked in its place. The
// walk gives the same rule, the same statistics and the same lookups as asking every rule:
//   - an indexed match counts only when no rule before it matched, asked rules included;
//   - an IP rule that resolves the destination asks for the lookup at its own place, after
//     every rule before it missed, as the rule itself would;
//   - the misses of the wrappers passed over are recorded as one stretch in the list's miss
//     ledger, and each wrapper reports them as its own.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "constant/metadata.h"
#include "constant/rule.h"
#include "rules/common/payload.h"
#include "rules/index/domain_index.h"
#include "rules/index/ip_index.h"
#include "rules/index/port_index.h"
#include "rules/wrapper/miss_ledger.h"
#include "rules/wrapper/rule_wrapper.h"

namespace tarsel::rules::index {

// The destination lookup a walk may ask for, done at most once per proxy choice. Rules match
// synchronously while the resolver is awaitable, so a rule's request (the helper's ResolveIP)
// only marks the lookup as wanted; the walk stops at that rule without counting it, the
// caller resolves and walks on from the same rule. A process lookup asked for meanwhile is
// for an answer that will be thrown away, so the caller skips it.
struct RuleLookups {
  bool resolved = false;
  bool resolve_wanted = false;
};

// Where one call of RuleIndex::Next stopped.
struct WalkStep {
  enum class Kind {
    Matched,          // the rule at `position` matched, naming `adapter`
    NeedsResolution,  // the rule at `position` wants the destination's IP first
    End,              // no rule from the start position on matched
  };
  Kind kind = Kind::End;
  size_t position = 0;
  std::string adapter;
};

class RuleIndex {
 public:
  explicit RuleIndex(common::RuleList rules);
  ~RuleIndex();

  RuleIndex(const RuleIndex&) = delete;
  RuleIndex& operator=(const RuleIndex&) = delete;

  const common::RuleList& Rules() const { return rules_; }

  // Walks from position `from` to the first rule that matches, counting hits and misses on
  // the wrappers passed over; a disabled wrapper is passed over uncounted. `lookups` is the
  // state behind the helper's ResolveIP (see RuleLookups). Any number of walks run at once.
  WalkStep Next(constant::Metadata& metadata, const constant::RuleMatchHelper& helper,
                const RuleLookups& lookups, size_t from) const;

 private:
  struct Entry {
    // The rule to ask when it is walked: a wrapper of ours is asked through its rule, so
    // that an answer given before a lookup is not counted.
    constant::Rule* rule = nullptr;
    wrapper::RuleWrapper* wrapper = nullptr;
  };

  bool IsIndexed(const constant::Rule& rule, Position position);
  bool IsDisabled(Position position) const;
  // The lowest indexed rule at or after `from` that matches and is not disabled: among the
  // domain and port rules, and among the IP rules.
  Position FirstByNameAndPort(const constant::Metadata& metadata, Position from) const;
  Position FirstByAddress(const constant::Metadata& metadata, Position from) const;
  template <class Query>
  Position FirstEnabled(Query query, Position from) const;
  // Counts the walk from `start` to `position` (misses before it, a hit on it when it
  // matched) and gives the step.
  WalkStep Stop(WalkStep::Kind kind, Position position, Position start, std::string adapter) const;

  common::RuleList rules_;
  std::vector<Entry> entries_;
  // Ascending: the rules asked one by one, and the indexed rules that resolve first.
  std::vector<Position> walked_;
  std::vector<Position> resolving_;
  DomainIndex domains_;
  IpIndex ips_;
  PortIndex ports_;
  bool has_domains_ = false;
  bool has_ips_ = false;
  bool has_ports_ = false;
  // Only for a list with wrappers of ours.
  std::unique_ptr<wrapper::MissLedger> ledger_;
};

}  // namespace tarsel::rules::index
