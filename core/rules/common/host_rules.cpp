/*
 * Supplies the comparisons that the host rule types take as template arguments; all compare bytes
 * as given, so case must be settled by the caller.
 */
#include "rules/common/host_rules.h"

#include "rules/common/wildcard.h"

namespace tarsel::rules::common {

bool HostEquals(std::string_view host, std::string_view domain) {
  return host == domain;
}

bool HasDomainSuffix(std::string_view host, std::string_view suffix) {
  if (host.size() == suffix.size()) return host == suffix;
  return host.size() > suffix.size() && host.ends_with(suffix) &&
         host[host.size() - suffix.size() - 1] == '.';
}

bool HostContains(std::string_view host, std::string_view keyword) {
  return host.find(keyword) != std::string_view::npos;
}

bool HostMatchesWildcard(std::string_view host, std::string_view pattern) {
  return wildcard::Match(pattern, host);
}

}  // namespace tarsel::rules::common
