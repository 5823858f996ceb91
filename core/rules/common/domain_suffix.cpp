/*
 * Suffix test that respects label boundaries: for "a.example", "x.a.example" passes and
 * "ba.example" fails.
 */
#include "rules/common/domain_suffix.h"

namespace tarsel::rules::common {

bool HasDomainSuffix(std::string_view host, std::string_view suffix) {
  if (host.size() == suffix.size()) return host == suffix;
  // The size test comes first so that the index below cannot wrap; with equal sizes already
  // handled, at least one byte precedes the suffix.
  return host.size() > suffix.size() && host.ends_with(suffix) &&
         host[host.size() - suffix.size() - 1] == '.';
}

std::shared_ptr<DomainSuffix> NewDomainSuffix(const std::string& payload,
                                              const std::string& adapter) {
  return std::make_shared<DomainSuffix>(payload, adapter);
}

}  // namespace tarsel::rules::common
