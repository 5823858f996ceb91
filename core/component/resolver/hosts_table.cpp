/*
 * Searches the configured table by following alias links, and turns to the system hosts file only
 * when the table has no entry for the domain. An entry of the wrong kind or a broken chain
 * therefore ends the search.
 */
#include "component/resolver/hosts_table.h"

#include <set>
#include <string>

#include "component/resolver/hosts/hosts.h"
#include "component/resolver/resolver.h"

namespace tarsel::component::resolver {

const HostValue* Hosts::find(std::string_view domain) const {
  if (!trie_ || domain.empty()) return nullptr;
  const auto* node = trie_->Search(domain);
  return node ? &node->Data() : nullptr;
}

std::optional<HostValue> Hosts::Search(std::string_view domain, bool want_alias) const {
  if (const HostValue* entry = find(domain)) {
    HostValue value = *entry;
    std::set<std::string> visited{std::string(domain)};
    for (;;) {
      if (want_alias && value.IsDomain) return value;
      // An address value has an empty Domain, for which find returns null, so the chain ends here
      // for addresses as well as for unlisted alias targets.
      const HostValue* next = find(value.Domain);
      if (!next) {
        if (value.IsDomain == want_alias) return value;
        return std::nullopt;
      }
      // With a to b and b to a, the visited set starts as {a}, takes b, then refuses a.
      if (!visited.insert(value.Domain).second) return std::nullopt;  // a cycle
      value = *next;
    }
  }
  if (!want_alias && !DisableSystemHosts && UseSystemHosts.load()) {
    auto texts = hosts::LookupStaticHost(domain);
    if (!texts.empty()) {
      if (auto value = NewHostValue(texts)) return *value;
    }
  }
  return std::nullopt;
}

}  // namespace tarsel::component::resolver
