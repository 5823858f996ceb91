/*
 * Picks the proxy and rule for a connection. Match walks the rule list that GetRules chooses from
 * the metadata's SpecialRules, and pauses at a rule needing the destination's IP while
 * ResolveForRules looks it up. Reaching a Rematch adapter lets that adapter update the metadata
 * and starts another walk with the same tables and lookup state. The metadata is changed in place,
 * so a DstIP found in one walk is there for the next.
 */
#include <algorithm>
#include <tuple>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "component/resolver/resolver.h"

#include "log/log.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel {

namespace conn = common::net::conn;

// `rule_index` is built from the member `rules`, since `rules_in` has been moved from; `rules`
// must therefore stay declared ahead of it.
Tunnel::RuleTables::RuleTables(RuleList rules_in, SubRuleTable sub_rules_in,
                               RuleProviderTable providers_in)
    : rules(std::move(rules_in)),
      sub_rules(std::move(sub_rules_in)),
      providers(std::move(providers_in)),
      rule_index(rules) {
  for (const auto& [name, list] : sub_rules)
    sub_rule_indexes.try_emplace(name, list);
}

// A SpecialRules name without a list falls back to the default rules. The result refers into
// `tables`, which the caller must keep alive while using it.
const rules::index::RuleIndex& Tunnel::GetRules(const RuleTables& tables,
                                                const constant::Metadata& m) const {
  if (auto it = tables.sub_rule_indexes.find(m.SpecialRules); it != tables.sub_rule_indexes.end()) {
    log::Debugln("[Rule] use %s rules", m.SpecialRules);
    return it->second;
  }
  log::Debugln("[Rule] use default rules");
  return tables.rule_index;
}

conn::Task<MatchResult> Tunnel::Match(constant::MetadataPtr metadata,
                                      const constant::RuleMatchHelper& helper,
                                      std::shared_ptr<RuleLookups> lookups) {
  // One loaded set of tables for the whole walk, rematches included.
  const auto tables = std::atomic_load(&rule_tables_);
  const auto proxies = Proxies();
  if (!lookups) lookups = std::make_shared<RuleLookups>();
  std::vector<std::string> rematched;

  for (;;) {
    const rules::index::RuleIndex& list = GetRules(*tables, *metadata);
    ProxyPtr rematch;
    RulePtr rematch_rule;
    for (size_t from = 0;;) {
      rules::index::WalkStep step = list.Next(*metadata, helper, *lookups, from);
      if (step.kind == rules::index::WalkStep::Kind::End) break;
      if (step.kind == rules::index::WalkStep::Kind::NeedsResolution) {
        // The rule there is asked again once the destination's IP is known.
        lookups->resolve_wanted = false;
        // Set whatever the lookup's outcome, so a failed one leaves DstIP unset and the walk goes
        // on without a second try.
        lookups->resolved = true;
        co_await ResolveForRules(*metadata);
        // Not position + 1: if rule 1 needs the IP, the walk resumes at 1, and moves to 2 only
        // after that rule has matched.
        from = step.position;
        continue;
      }
      from = step.position + 1;
      const RulePtr& rule = list.Rules()[step.position];
      auto it = proxies->find(step.adapter);
      if (it == proxies->end()) continue;
      const ProxyPtr& proxy = it->second;

      bool pass = false;
      // Follows groups down to the adapter they currently select: a Pass at the end resumes with
      // the next rule, a Rematch ends this walk.
      for (ProxyPtr p = proxy; p; p = p->Unwrap(*metadata, false)) {
        if (p->Type() == constant::AdapterType::Pass) {
          log::Debugln("%s match Pass rule", p->Name());
          pass = true;
          break;
        }
        if (p->Type() == constant::AdapterType::Rematch) {
          log::Debugln("%s match Rematch rule", p->Name());
          rematch = p;
          rematch_rule = rule;
          break;
        }
      }
      if (pass) continue;
      if (rematch) break;

      if (metadata->NetWork == constant::UDP && !proxy->SupportUDP()) {
        log::Debugln("%s UDP is not supported", proxy->Name());
        continue;
      }
      co_return MatchResult{proxy, rule, {}};
    }

    // The list ran out without a usable match: DIRECT is returned without a rule, or a null proxy
    // if the table has no DIRECT.
    if (!rematch) {
      auto direct = proxies->find("DIRECT");
      co_return MatchResult{direct == proxies->end() ? nullptr : direct->second, nullptr, {}};
    }

    const std::string name = rematch->Name();
    // A name may be used once per call, which bounds the outer loop; A to B to A stops at the
    // second A.
    if (std::find(rematched.begin(), rematched.end(), name) != rematched.end()) {
      log::Warnln("[Rule] rematch cycle detected on %s", name);
      co_return MatchResult{rematch, rematch_rule, {}};
    }
    rematched.push_back(name);
    auto dialing = rematch->DialContext(context::cancel::Context::Background(), metadata);
    auto dialed = co_await std::move(dialing);
    if (!dialed) {
      log::Warnln("[Rule] rematch proxy %s failed to update metadata: %s", name,
                  dialed.error().text());
      co_return MatchResult{rematch, rematch_rule, {}};
    }
    // The dial is made for its effect on the metadata; it may succeed with a null connection.
    if (*dialed) (void)(*dialed)->Close();
    log::Debugln("[Rule] rematch proxy %s update metadata to rematch-name=%q sub-rule=%q", name,
                 metadata->RematchName, metadata->SpecialRules);
  }
}

conn::Task<void> Tunnel::ResolveForRules(constant::Metadata& metadata) {
  if (!resolver_.ResolveIP) {
    log::Debugln("[DNS] resolve %s error: %s", metadata.Host, "no resolver");
    co_return;
  }
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timeout(co_await boost::asio::this_coro::executor,
                                    component::resolver::DefaultDNSTimeout);
  auto lookup = resolver_.ResolveIP(metadata.Host);
  auto expiry = timeout.async_wait(boost::asio::use_awaitable);
  // The first to finish cancels the other; index 0 is the lookup, index 1 the timer, reported
  // below as a deadline error.
  auto first_done = std::move(lookup) || std::move(expiry);
  auto raced = co_await std::move(first_done);
  Result<boost::asio::ip::address> ip =
      raced.index() == 0 ? std::get<0>(std::move(raced))
                         : Result<boost::asio::ip::address>(context::cancel::kDeadlineExceeded);
  if (!ip) {
    log::Debugln("[DNS] resolve %s error: %s", metadata.Host, ip.error().text());
    co_return;
  }
  log::Debugln("[DNS] %s --> %s", metadata.Host, ip->to_string());
  metadata.DstIP = *ip;
}

}  // namespace tarsel::tunnel
