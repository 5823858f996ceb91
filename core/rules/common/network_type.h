#pragma once
// NETWORK: the connection is TCP, or UDP.
#include <memory>
#include <string>
#include <utility>

#include "common/errors/result.h"
#include "constant/network.h"
#include "rules/common/base.h"

namespace tarsel::rules::common {

class NetworkType : public Base {
 public:
  NetworkType(constant::NetWork network, std::string adapter)
      : Base(std::move(adapter)), network_(network) {}

  constant::RuleType RuleType() const override { return constant::RuleType::Network; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  // "tcp" or "udp".
  std::string Payload() const override { return network_.String(); }

 private:
  constant::NetWork network_;
};

// "TCP" or "UDP" in any letter case, else "unsupported network type, only TCP/UDP".
Result<std::shared_ptr<NetworkType>> NewNetworkType(const std::string& payload,
                                                    const std::string& adapter);

}  // namespace tarsel::rules::common
