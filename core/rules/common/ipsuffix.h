#pragma once
// IP-SUFFIX and SRC-IP-SUFFIX: the last bits of the address equal those of the payload's
// address ("0.0.0.5/8" is every IPv4 address ending in .5).
#include <memory>
#include <string>
#include <utility>

#include "common/errors/result.h"
#include "rules/common/base.h"
#include "rules/common/ip_prefix.h"

namespace tarsel::rules::common {

class IPSuffix : public Base {
 public:
  IPSuffix(IPBytes ipBytes, int bits, std::string payload, std::string adapter, bool isSrc,
           bool noResolve)
      : Base(std::move(adapter)),
        ipBytes_(ipBytes),
        bits_(bits),
        payload_(std::move(payload)),
        isSourceIP_(isSrc),
        noResolveIP_(noResolve) {}

  constant::RuleType RuleType() const override;
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  std::string Payload() const override { return payload_; }

  const IPBytes& Address() const { return ipBytes_; }
  int Bits() const { return bits_; }
  bool IsSourceIP() const { return isSourceIP_; }
  bool NoResolve() const { return noResolveIP_; }

 private:
  IPBytes ipBytes_;
  int bits_;
  std::string payload_;
  bool isSourceIP_;
  bool noResolveIP_;
};

// Same payload syntax and error as IP-CIDR.
Result<std::shared_ptr<IPSuffix>> NewIPSuffix(const std::string& payload,
                                              const std::string& adapter, bool isSrc,
                                              bool noResolve);

}  // namespace tarsel::rules::common
