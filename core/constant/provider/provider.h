#pragma once
// What proxy and rule providers offer, and what they read from the tunnel.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/utils/callback.h"
#include "common/utils/hash.h"
#include "common/utils/ranges.h"
#include "constant/adapters.h"
#include "constant/provider/types.h"
#include "constant/rule.h"

namespace tarsel::constant::provider {

class Provider {
 public:
  virtual ~Provider() = default;
  virtual Task<Error> Initial() = 0;
  virtual std::string Name() const = 0;
  virtual ProviderType Type() const = 0;
  virtual Task<Error> Update() = 0;
  virtual provider::VehicleType VehicleType() const = 0;
};

class ProxyProvider : public Provider {
 public:
  virtual int Count() const = 0;
  virtual void HealthCheck() = 0;
  virtual std::string HealthCheckURL() const = 0;
  virtual std::vector<std::shared_ptr<Proxy>> Proxies() = 0;
  virtual void RegisterHealthCheckTask(std::string url, common::utils::IntRanges<uint16_t> expected,
                                       std::string filter, unsigned interval) = 0;
  virtual void Touch() = 0;
  virtual uint32_t Version() const = 0;
};

class RuleProvider : public Provider {
 public:
  virtual RuleBehavior Behavior() const = 0;
  virtual int Count() const = 0;
  virtual bool Match(Metadata& metadata, const RuleMatchHelper& helper) = 0;
  // The behaviour-specific matcher.
  virtual std::shared_ptr<void> Strategy() const = 0;
};

// Where provider content comes from.
class Vehicle {
 public:
  virtual ~Vehicle() = default;
  struct Content {
    // Absent (not empty) when the server confirmed that the held content is still current.
    std::optional<std::string> bytes;
    common::utils::HashType hash;
  };
  virtual std::string Path() const = 0;
  virtual std::string Proxy() const = 0;
  // The content and its hash; `held_hash` is the hash of the content held now.
  virtual Task<Result<Content>> Read(context::ContextPtr ctx,
                                     common::utils::HashType held_hash) = 0;
  virtual provider::VehicleType Type() const = 0;
  virtual std::string Url() const = 0;
  virtual Error Write(const std::string& content) = 0;
};

// What providers read from the tunnel.
class Tunnel {
 public:
  virtual ~Tunnel() = default;
  virtual std::map<std::string, std::shared_ptr<ProxyProvider>> Providers() const = 0;
  virtual std::map<std::string, std::shared_ptr<RuleProvider>> RuleProviders() const = 0;
  // Told of every updated rule provider.
  virtual common::utils::Callback<std::shared_ptr<RuleProvider>>& RuleUpdateCallback() = 0;
};

}  // namespace tarsel::constant::provider
