#include "rules/index/domain_index.h"

#include <algorithm>

namespace tarsel::rules::index {

void DomainIndex::AddDomain(const std::string& domain, Position position) {
  names_[domain].exact.Add(position);
}

void DomainIndex::AddSuffix(const std::string& suffix, Position position) {
  names_[suffix].suffix.Add(position);
}

void DomainIndex::AddKeyword(const std::string& keyword, Position position) {
  keywords_.Add(keyword, position);
}

Position DomainIndex::First(std::string_view host, Position from) const {
  Position best = kNoPosition;
  if (!names_.empty()) {
    if (auto it = names_.find(host); it != names_.end()) {
      best = std::min(it->second.exact.FirstFrom(from), it->second.suffix.FirstFrom(from));
    }
    // A suffix matches the text after any dot of the host.
    for (size_t dot = host.find('.'); dot != std::string_view::npos;
         dot = host.find('.', dot + 1)) {
      if (auto it = names_.find(host.substr(dot + 1)); it != names_.end()) {
        best = std::min(best, it->second.suffix.FirstFrom(from));
      }
    }
  }
  if (!keywords_.empty() && best != from) best = std::min(best, keywords_.First(host, from));
  return best;
}

}  // namespace tarsel::rules::index
