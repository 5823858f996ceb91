#pragma once
// The configured hosts table, searched before any resolver, with the system hosts file behind
// it when the configuration asks for that.
#include <functional>
#include <optional>
#include <string_view>

#include "component/resolver/host_value.h"

namespace tarsel::component::resolver {

class Hosts {
 public:
  // The entry a domain matches (exact name or wildcard form), or none.
  using Lookup = std::function<const HostValue*(std::string_view domain)>;

  // An empty table.
  Hosts() = default;
  explicit Hosts(Lookup lookup) : lookup_(std::move(lookup)) {}

  // Follows aliases to addresses when `want_alias` is false, stops at the first alias when it
  // is true. Found only when the value is of the wanted kind. A chain that comes back to a
  // domain it already visited ends as not found.
  std::optional<HostValue> Search(std::string_view domain, bool want_alias) const;

 private:
  const HostValue* find(std::string_view domain) const;

  Lookup lookup_;
};

}  // namespace tarsel::component::resolver
