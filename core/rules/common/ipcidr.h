#pragma once
// IP-CIDR, IP-CIDR6 and SRC-IP-CIDR: the destination (or source) address lies in a prefix.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "rules/common/base.h"
#include "rules/common/ip_prefix.h"

namespace tarsel::rules::common {

class IPCIDR : public Base {
 public:
  IPCIDR(IPPrefix prefix, std::string adapter) : Base(std::move(adapter)), ipnet_(prefix) {}

  // SrcIPCIDR for a source rule.
  constant::RuleType RuleType() const override;
  // Resolves the destination first unless built as a source or no-resolve rule; an address
  // of the other family (an IPv4-mapped IPv6 address against an IPv4 prefix too) never
  // matches.
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  std::string Payload() const override { return ipnet_.String(); }

  const IPPrefix& Prefix() const { return ipnet_; }
  bool IsSourceIP() const { return isSourceIP_; }
  bool NoResolve() const { return noResolveIP_; }

  using Option = std::function<void(IPCIDR&)>;
  friend Option WithIPCIDRSourceIP(bool isSourceIP);
  friend Option WithIPCIDRNoResolve(bool noResolve);

 private:
  IPPrefix ipnet_;
  bool isSourceIP_ = false;
  bool noResolveIP_ = false;
};

// Options applied in order to a new IP-CIDR rule.
using IPCIDROption = IPCIDR::Option;
IPCIDROption WithIPCIDRSourceIP(bool isSourceIP);
IPCIDROption WithIPCIDRNoResolve(bool noResolve);

// Fails with ErrPayload when the payload is not a prefix.
Result<std::shared_ptr<IPCIDR>> NewIPCIDR(const std::string& payload, const std::string& adapter,
                                          const std::vector<IPCIDROption>& options = {});

}  // namespace tarsel::rules::common
