#pragma once
// Selector: routes through the member the user chose, or the first member when none is.
#include "adapter/outboundgroup/group_base.h"
#include "constant/selectable_group.h"

namespace tarsel::adapter::outboundgroup {

class Selector final : public GroupBase, public constant::SelectableGroup {
 public:
  explicit Selector(std::string default_selected) { SetFixed(std::move(default_selected)); }

  Error Set(const std::string& name) override;
  void ForceSet(const std::string& name) override;

  // Failed dials are passed through uncounted.
  constant::Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                                        constant::MetadataPtr metadata) override;
  constant::Task<Result<std::map<std::string, uint16_t>>> URLTest(
      context::ContextPtr ctx, std::string url, common::utils::IntRanges<uint16_t> expected) {
    return GroupURLTest(std::move(ctx), std::move(url), std::move(expected));
  }
  std::string MarshalJSON() const override;

 protected:
  ProxyPtr MemberInUse(bool touch) override;
};

Result<std::shared_ptr<Selector>> NewSelector(std::string default_selected, GroupBaseOption option,
                                              bool disable_udp, std::string test_url);

}  // namespace tarsel::adapter::outboundgroup
