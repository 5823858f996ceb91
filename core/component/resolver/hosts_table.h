#pragma once
// The configured hosts table, searched before any resolver, with the system hosts file behind
// it when the configuration asks for that.
#include <memory>
#include <optional>
#include <string_view>

#include "component/resolver/host_value.h"
#include "component/trie/domain_trie.h"

namespace tarsel::component::resolver {

class Hosts {
 public:
  // An empty table.
  Hosts() = default;
  // The table over a trie that is never changed again.
  explicit Hosts(std::shared_ptr<const trie::DomainTrie<HostValue>> trie)
      : trie_(std::move(trie)) {}

  // Follows aliases to addresses when `want_alias` is false, stops at the first alias when it
  // is true. Found only when the value is of the wanted kind. A chain that comes back to a
  // domain it already visited ends as not found.
  std::optional<HostValue> Search(std::string_view domain, bool want_alias) const;

 private:
  const HostValue* find(std::string_view domain) const;

  std::shared_ptr<const trie::DomainTrie<HostValue>> trie_;
};

}  // namespace tarsel::component::resolver
