#pragma once
// Fallback: routes through the first member alive for the group's test URL.
#include "adapter/outboundgroup/group_base.h"

namespace tarsel::adapter::outboundgroup {

class Fallback final : public GroupBase {
 public:
  // A dead member is tested (at most 5 s) before Set returns.
  Error Set(const std::string& name);
  void ForceSet(const std::string& name);

  constant::Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                                        constant::MetadataPtr metadata) override;
  std::string MarshalJSON() const override;

 protected:
  ProxyPtr MemberInUse(bool touch) override;
};

Result<std::shared_ptr<Fallback>> NewFallback(GroupBaseOption base, AutoGroupOption option);

}  // namespace tarsel::adapter::outboundgroup
