#pragma once
// Selector: routes through the member the user chose, or the first member when none is.
#include <mutex>

#include "adapter/outboundgroup/group_base.h"

namespace tarsel::adapter::outboundgroup {

class Selector final : public GroupBase {
 public:
  Selector(bool disable_udp, std::string selected, std::string test_url);

  Error Set(const std::string& name);
  void ForceSet(const std::string& name);
  std::string Now() override;

  constant::Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                                        constant::MetadataPtr metadata) override;
  constant::Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool IsL3Protocol(const constant::Metadata& metadata) const override;
  bool SupportUDP() const override;
  std::shared_ptr<constant::Proxy> Unwrap(const constant::Metadata& metadata, bool touch) override;
  constant::Task<Result<std::map<std::string, uint16_t>>> URLTest(
      context::ContextPtr ctx, std::string url, common::utils::IntRanges<uint16_t> expected) {
    return GroupURLTest(std::move(ctx), std::move(url), std::move(expected));
  }
  std::string MarshalJSON() const override;

 private:
  ProxyPtr SelectedProxy(bool touch) const;

  const bool disable_udp_;
  const std::string test_url_;
  mutable std::mutex mu_;
  std::string selected_;
};

Result<std::shared_ptr<Selector>> NewSelector(std::string default_selected, GroupBaseOption option,
                                              bool disable_udp, std::string test_url);

}  // namespace tarsel::adapter::outboundgroup
