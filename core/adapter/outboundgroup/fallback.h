#pragma once
// Fallback: routes through the first member alive for the group's test URL.
#include "adapter/outboundgroup/group_base.h"
#include "constant/selectable_group.h"

namespace tarsel::adapter::outboundgroup {

class Fallback final : public GroupBase, public constant::SelectableGroup {
 public:
  // A dead member is tested (at most 5 s) before Set returns.
  Error Set(const std::string& name) override;
  void ForceSet(const std::string& name) override;

  constant::Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                                        constant::MetadataPtr metadata) override;
  std::string MarshalJSON() const override;

 protected:
  ProxyPtr MemberInUse(bool touch) override;
};

Result<std::shared_ptr<Fallback>> NewFallback(GroupBaseOption base, AutoGroupOption option);

}  // namespace tarsel::adapter::outboundgroup
