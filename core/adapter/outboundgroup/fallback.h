#pragma once
// Fallback: routes through the first member alive for the group's test URL.
#include <mutex>

#include "adapter/outboundgroup/urltest.h"

namespace tarsel::adapter::outboundgroup {

class Fallback final : public GroupBase {
 public:
  explicit Fallback(AutoGroupOption option);

  // A dead member is tested (at most 5 s) before Set returns.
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
  std::string MarshalJSON() const override;

 private:
  ProxyPtr FindAliveProxy(bool touch);

  const AutoGroupOption option_;
  common::utils::IntRanges<uint16_t> expected_;
  mutable std::mutex mu_;
  std::string selected_;
};

Result<std::shared_ptr<Fallback>> NewFallback(GroupBaseOption base, AutoGroupOption option);

}  // namespace tarsel::adapter::outboundgroup
