#pragma once
// LoadBalance: spreads connections over the alive members: round-robin, consistent hashing of
// the destination site, or sticky sessions of source and destination for ten minutes.
#include <functional>
#include <mutex>

#include "adapter/outboundgroup/group_base.h"
#include "common/lru/lru_cache.h"

namespace tarsel::adapter::outboundgroup {

extern const Error ErrUnsupportedStrategy;  // "unsupported strategy"

using Strategy =
    std::function<ProxyPtr(const std::vector<ProxyPtr>&, const constant::Metadata*, bool touch)>;

// The jump consistent hash of Lamping and Veach.
int JumpHash(uint64_t key, int buckets);
// The destination's registrable domain, IP text, or "".
std::string DestinationKey(const constant::Metadata* metadata);

class LoadBalance final : public GroupBase {
 public:
  // The group reports no member in use: each destination has its own.
  std::string Now() override { return ""; }
  constant::Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                                        constant::MetadataPtr metadata) override;
  // The members are not asked.
  bool SupportUDP() const override { return !DisableUDP(); }
  std::shared_ptr<constant::Proxy> Unwrap(const constant::Metadata& metadata, bool touch) override;
  std::string MarshalJSON() const override;

 protected:
  // The choice for a connection without destination.
  ProxyPtr MemberInUse(bool touch) override;

 private:
  friend Result<std::shared_ptr<LoadBalance>> NewLoadBalance(std::string, GroupBaseOption, bool,
                                                             std::string, std::string);
  Strategy RoundRobin();
  Strategy ConsistentHashing();
  Strategy StickySessions();

  Strategy strategy_;
};

// "round-robin", "consistent-hashing" (also ""), "sticky-sessions"; else "%w: %s".
Result<std::shared_ptr<LoadBalance>> NewLoadBalance(std::string strategy, GroupBaseOption base,
                                                    bool disable_udp, std::string test_url,
                                                    std::string expected_status = "*");

}  // namespace tarsel::adapter::outboundgroup
