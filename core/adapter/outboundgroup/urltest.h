#pragma once
// URLTest: routes through the member with the lowest last delay for the group's test URL, and
// leaves the current member only for one faster by more than the tolerance.
#include <mutex>

#include "adapter/outboundgroup/group_base.h"
#include "common/singledo/single.h"
#include "common/utils/ranges.h"

namespace tarsel::adapter::outboundgroup {

struct AutoGroupOption {
  bool DisableUDP = false;
  std::string TestUrl;
  std::string ExpectedStatus = "*";
};

class URLTest final : public GroupBase {
 public:
  URLTest(uint16_t tolerance, AutoGroupOption option);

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
  // Always tests the group's own URL.
  constant::Task<Result<std::map<std::string, uint16_t>>> URLTestAll(
      context::ContextPtr ctx, std::string url, common::utils::IntRanges<uint16_t> expected);
  std::string MarshalJSON() const override;

  // Forgets the cached choice, runs the failure-triggered check, forgets it again.
  void FailureCheck();

 private:
  ProxyPtr Fast(bool touch);
  ProxyPtr Choose(bool touch);

  const uint16_t tolerance_;
  const AutoGroupOption option_;
  common::utils::IntRanges<uint16_t> expected_;
  mutable std::mutex mu_;
  std::string selected_;
  ProxyPtr fast_node_;
  common::singledo::Single<ProxyPtr> fast_single_{std::chrono::seconds(10)};
};

// Fails with "empty fallback proxy not exist" without an empty-fallback proxy.
Result<std::shared_ptr<URLTest>> NewURLTest(uint16_t tolerance, GroupBaseOption base,
                                            AutoGroupOption option);

}  // namespace tarsel::adapter::outboundgroup
