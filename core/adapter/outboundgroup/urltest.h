#pragma once
// URLTest: routes through the member with the lowest last delay for the group's test URL, and
// leaves the current member only for one faster by more than the tolerance.
#include <mutex>

#include "adapter/outboundgroup/group_base.h"
#include "common/singledo/single.h"
#include "constant/selectable_group.h"

namespace tarsel::adapter::outboundgroup {

class URLTest final : public GroupBase, public constant::SelectableGroup {
 public:
  explicit URLTest(uint16_t tolerance);

  Error Set(const std::string& name) override;
  void ForceSet(const std::string& name) override;

  constant::Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                                        constant::MetadataPtr metadata) override;
  // Unlike the other groups, failed packet dials count towards a health check.
  constant::Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  // Always tests the group's own URL.
  constant::Task<Result<std::map<std::string, uint16_t>>> URLTestAll(
      context::ContextPtr ctx, std::string url, common::utils::IntRanges<uint16_t> expected);
  std::string MarshalJSON() const override;

  // Forgets the cached choice, runs the failure-triggered check, forgets it again.
  void FailureCheck() override;

 protected:
  ProxyPtr MemberInUse(bool touch) override;

 private:
  ProxyPtr Choose(bool touch);
  // Forgets the cached choice; a choice being made now is not cached.
  void ResetChoice();

  const uint16_t tolerance_;
  std::mutex mu_;  // guards fast_node_
  ProxyPtr fast_node_;
  // Concurrent callers share one choice, which is then reused for ten seconds on the group's
  // clock (GroupBaseOption::Now).
  common::singledo::Single<ProxyPtr> fast_single_{std::chrono::steady_clock::duration::zero()};
  std::mutex cache_mu_;  // guards the three below
  ProxyPtr cached_;
  std::chrono::steady_clock::time_point cached_at_;
  uint64_t generation_ = 0;  // counts resets
};

// Fails with "empty fallback proxy not exist" without an empty-fallback proxy.
Result<std::shared_ptr<URLTest>> NewURLTest(uint16_t tolerance, GroupBaseOption base,
                                            AutoGroupOption option);

}  // namespace tarsel::adapter::outboundgroup
