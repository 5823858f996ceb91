/*
 * Collects IP prefixes into one range set, entry by entry with a merge at the end or whole from a
 * binary stream, and tests destination addresses against it.
 */
#include "rules/provider/ipcidr_strategy.h"

#include "log/log.h"

namespace tarsel::rules::provider {

void IpCidrStrategy::FinishInsert() {
  if (!set_) return;
  if (Error err = set_->Merge()) log::Warnln("%s", err.text());
}

void IpCidrStrategy::Insert(const std::string& entry) {
  if (!set_) set_ = component::cidr::NewIpCidrSet();
  if (Error err = set_->AddIpCidrForString(entry)) {
    log::Warnln("invalid Ipcidr:[%s]", entry);
    return;
  }
  ++count_;
}

bool IpCidrStrategy::Match(constant::Metadata& metadata, const constant::RuleMatchHelper& helper) {
  if (!set_) return false;
  // Has to run before DstIP is read: a connection known only by its host name may have no address
  // until then.
  if (helper.ResolveIP) helper.ResolveIP();
  return metadata.DstIP && set_->IsContain(*metadata.DstIP);
}

void IpCidrStrategy::Reset() {
  count_ = 0;
  set_ = component::cidr::NewIpCidrSet();
}

Error IpCidrStrategy::FromTrs(std::istream& body, int64_t count) {
  auto set = component::cidr::ReadIpCidrSet(body);
  // Returns before either member is touched, so the earlier set and count survive a failed read.
  if (!set) return set.error();
  set_ = std::move(*set);
  count_ = static_cast<int>(count);
  return {};
}

}  // namespace tarsel::rules::provider
