#pragma once
// What a rule offers the tunnel's rule walk.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "constant/adapter_type.h"
#include "constant/metadata.h"

namespace tarsel::constant {

// What the tunnel hands to every rule match.
struct RuleMatchHelper {
  // Resolves the destination once, filling DstIP.
  std::function<void()> ResolveIP;
  // Looks up the owning process once (may be empty: no process lookup).
  std::function<void()> FindProcess;
  // True when that adapter, followed through the groups, is a PassRule adapter.
  std::function<bool(const std::string&)> CheckPassRule;
};

class Rule {
 public:
  virtual ~Rule() = default;
  virtual std::string Adapter() const = 0;
  // Whether it matched, and the adapter name to use when it did.
  virtual std::pair<bool, std::string> Match(Metadata& metadata, const RuleMatchHelper& helper) = 0;
  virtual std::string Payload() const = 0;
  virtual std::vector<std::string> ProviderNames() const = 0;
  virtual constant::RuleType RuleType() const = 0;
};

class RuleGroup : public Rule {
 public:
  virtual int GetRecodeSize() const = 0;
};

// A rule with a disable switch and hit statistics.
class RuleWrapper : public Rule {
 public:
  virtual std::chrono::system_clock::time_point HitAt() const = 0;
  virtual uint64_t HitCount() const = 0;
  virtual bool IsDisabled() const = 0;
  virtual std::chrono::system_clock::time_point MissAt() const = 0;
  virtual uint64_t MissCount() const = 0;
  virtual void SetDisabled(bool disabled) = 0;
  virtual std::shared_ptr<Rule> Unwrap() const = 0;
};

class DomainMatcher {
 public:
  virtual ~DomainMatcher() = default;
  virtual bool MatchDomain(const std::string& domain) const = 0;
};

class IpMatcher {
 public:
  virtual ~IpMatcher() = default;
  virtual bool MatchIp(const boost::asio::ip::address& ip) const = 0;
};

}  // namespace tarsel::constant
