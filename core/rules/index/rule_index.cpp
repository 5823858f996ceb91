#include "rules/index/rule_index.h"

#include <algorithm>
#include <chrono>
#include <typeinfo>
#include <utility>

#include "rules/common/host_rules.h"
#include "rules/common/ipcidr.h"
#include "rules/common/ipsuffix.h"
#include "rules/common/port.h"

namespace tarsel::rules::index {

RuleIndex::RuleIndex(common::RuleList rules) : rules_(std::move(rules)), entries_(rules_.size()) {
  bool has_wrappers = false;
  for (Position p = 0; p < rules_.size(); ++p) {
    constant::Rule* rule = rules_[p].get();
    if (auto* wrapped = dynamic_cast<wrapper::RuleWrapper*>(rule)) {
      entries_[p].wrapper = wrapped;
      rule = wrapped->Unwrap().get();
      has_wrappers = true;
    } else if (dynamic_cast<constant::RuleWrapper*>(rule)) {
      // Some other wrapper counts for itself: asked as it is, never indexed.
      entries_[p].rule = rule;
      walked_.push_back(p);
      continue;
    }
    entries_[p].rule = rule;
    if (!IsIndexed(*rule, p)) walked_.push_back(p);
  }
  domains_.Build();
  ips_.Build();
  ports_.Build();
  if (has_wrappers) {
    ledger_ = std::make_unique<wrapper::MissLedger>(rules_.size());
    for (Position p = 0; p < entries_.size(); ++p) {
      if (entries_[p].wrapper) entries_[p].wrapper->Attach(ledger_.get(), p);
    }
  }
}

RuleIndex::~RuleIndex() {
  // The last walk on this list has ended: the wrappers keep its misses as their own.
  for (const Entry& entry : entries_) {
    if (entry.wrapper) entry.wrapper->Detach(ledger_.get());
  }
}

// Exact types only: a subclass may test something else.
bool RuleIndex::IsIndexed(const constant::Rule& rule, Position position) {
  const std::type_info& type = typeid(rule);
  if (type == typeid(common::Domain)) {
    domains_.AddDomain(rule.Payload(), position);
    has_domains_ = true;
    return true;
  }
  if (type == typeid(common::DomainSuffix)) {
    domains_.AddSuffix(rule.Payload(), position);
    has_domains_ = true;
    return true;
  }
  if (type == typeid(common::DomainKeyword)) {
    domains_.AddKeyword(rule.Payload(), position);
    has_domains_ = true;
    return true;
  }
  if (type == typeid(common::IPCIDR)) {
    const auto& cidr = static_cast<const common::IPCIDR&>(rule);
    ips_.AddPrefix(cidr.IsSourceIP(), cidr.Prefix(), position);
    if (!cidr.IsSourceIP() && !cidr.NoResolve()) resolving_.push_back(position);
    has_ips_ = true;
    return true;
  }
  if (type == typeid(common::IPSuffix)) {
    const auto& suffix = static_cast<const common::IPSuffix&>(rule);
    ips_.AddSuffix(suffix.IsSourceIP(), suffix.Address(), suffix.Bits(), position);
    if (!suffix.IsSourceIP() && !suffix.NoResolve()) resolving_.push_back(position);
    has_ips_ = true;
    return true;
  }
  if (type == typeid(common::Port)) {
    const auto& port = static_cast<const common::Port&>(rule);
    // An empty range list holds every port; the parser never makes one, so it is walked.
    if (port.Ranges().empty()) return false;
    ports_.Add(port.RuleType(), port.Ranges(), position);
    has_ports_ = true;
    return true;
  }
  return false;
}

// The ledger's copy of the switches: one word for 64 rules, where the wrappers themselves lie
// all over the heap.
bool RuleIndex::IsDisabled(Position position) const {
  return ledger_ && ledger_->IsDisabled(position);
}

template <class Query>
Position RuleIndex::FirstEnabled(Query query, Position from) const {
  for (;;) {
    const Position found = query(from);
    if (found == kNoPosition || !IsDisabled(found)) return found;
    from = found + 1;
  }
}

Position RuleIndex::FirstByNameAndPort(const constant::Metadata& metadata, Position from) const {
  if (!has_domains_ && !has_ports_) return kNoPosition;
  return FirstEnabled(
      [&](Position p) {
        Position best = kNoPosition;
        if (has_domains_) best = domains_.First(metadata.RuleHost(), p);
        if (has_ports_) best = std::min(best, ports_.First(metadata, p));
        return best;
      },
      from);
}

Position RuleIndex::FirstByAddress(const constant::Metadata& metadata, Position from) const {
  if (!has_ips_) return kNoPosition;
  return FirstEnabled([&](Position p) { return ips_.First(metadata, p); }, from);
}

WalkStep RuleIndex::Next(constant::Metadata& metadata, const constant::RuleMatchHelper& helper,
                         const RuleLookups& lookups, size_t from) const {
  const auto end = static_cast<Position>(rules_.size());
  const auto start = static_cast<Position>(std::min<size_t>(from, end));
  auto walked = std::lower_bound(walked_.begin(), walked_.end(), start);
  auto resolving = std::lower_bound(resolving_.begin(), resolving_.end(), start);
  // Only the first IP rule that resolves matters: once the lookup has been asked for, asking
  // again changes nothing for the rest of the proxy choice.
  Position resolve_at = resolving == resolving_.end() ? end : *resolving;

  // The indexed answers stay right while the walk passes rules before them. Names and ports
  // do not change during a walk; the destination's address does when it is resolved.
  Position position = start;
  const Position by_name_and_port = FirstByNameAndPort(metadata, position);
  Position by_address = FirstByAddress(metadata, position);
  constant::IP by_address_for = metadata.DstIP;
  for (;;) {
    if (metadata.DstIP != by_address_for) {
      by_address = FirstByAddress(metadata, position);
      by_address_for = metadata.DstIP;
    }
    const Position candidate = std::min(by_name_and_port, by_address);
    const Position walk_at = walked == walked_.end() ? end : *walked;
    const Position next = std::min(walk_at, resolve_at);
    if (candidate < next) {
      return Stop(WalkStep::Kind::Matched, candidate, start, entries_[candidate].rule->Adapter());
    }
    if (next == end) return Stop(WalkStep::Kind::End, end, start, {});

    if (next == resolve_at) {
      if (IsDisabled(next)) {
        // Passed over unasked, so it asks for nothing; the next one might.
        ++resolving;
        resolve_at = resolving == resolving_.end() ? end : *resolving;
        continue;
      }
      resolve_at = end;
      if (helper.ResolveIP) helper.ResolveIP();
      if (lookups.resolve_wanted) return Stop(WalkStep::Kind::NeedsResolution, next, start, {});
      position = next;
      continue;
    }

    ++walked;
    position = walk_at + 1;
    if (IsDisabled(walk_at)) continue;
    auto [matched, adapter] = entries_[walk_at].rule->Match(metadata, helper);
    if (lookups.resolve_wanted) return Stop(WalkStep::Kind::NeedsResolution, walk_at, start, {});
    if (matched) return Stop(WalkStep::Kind::Matched, walk_at, start, std::move(adapter));
  }
}

WalkStep RuleIndex::Stop(WalkStep::Kind kind, Position position, Position start,
                         std::string adapter) const {
  // Every rule from the start up to the stopping one was asked and missed.
  if (ledger_ && start < position) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    ledger_->Record(start, position,
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
  if (kind == WalkStep::Kind::Matched && entries_[position].wrapper) {
    entries_[position].wrapper->Hit();
  }
  return {kind, position, std::move(adapter)};
}

}  // namespace tarsel::rules::index
