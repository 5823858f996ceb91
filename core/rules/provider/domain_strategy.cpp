/*
 * Gathers domain patterns in a builder and matches hosts against the set built from them. Inserted
 * entries take effect only after FinishInsert; FromTrs installs a finished set directly.
 */
#include "rules/provider/domain_strategy.h"

#include "log/log.h"

namespace tarsel::rules::provider {

// Without a builder the current set stays, so a call after FromTrs does not discard what was
// loaded.
void DomainStrategy::FinishInsert() {
  if (builder_) set_ = builder_->Build();
  builder_.reset();
}

void DomainStrategy::Insert(const std::string& entry) {
  if (entry.find('/') != std::string::npos) {
    log::Warnln("skip invalid domain from rule provider: invalid domain %q: slash is not allowed",
                entry);
    return;
  }
  // FinishInsert and FromTrs release the builder, so the next entry starts an empty one, whose set
  // later replaces the old.
  if (!builder_) builder_ = std::make_unique<component::trie::DomainSetBuilder>();
  if (Error err = builder_->Insert(entry)) {
    log::Warnln("skip invalid domain from rule provider: %s", err.text());
    return;
  }
  ++count_;
}

bool DomainStrategy::Match(constant::Metadata& metadata, const constant::RuleMatchHelper&) {
  if (!set_) return false;
  return set_->Has(metadata.SniffHost.empty() ? metadata.Host : metadata.SniffHost);
}

void DomainStrategy::Reset() {
  count_ = 0;
  builder_ = std::make_unique<component::trie::DomainSetBuilder>();
  set_.reset();
}

Error DomainStrategy::FromTrs(std::istream& body, int64_t count) {
  auto set = component::trie::ReadDomainSetBin(body);
  // A failed read returns before any member changes, so the previous set keeps matching.
  if (!set) return set.error();
  set_ = std::move(*set);
  builder_.reset();
  count_ = static_cast<int>(count);
  return {};
}

}  // namespace tarsel::rules::provider
