#pragma once
// CompatibleProvider: the fixed provider over the proxies a group lists itself (and over all
// configured proxies as "default"). Its list never changes; it owns the health check.
#include <memory>
#include <string>
#include <vector>

#include "adapter/provider/health_check.h"
#include "constant/provider/provider.h"

namespace tarsel::adapter::provider {

class CompatibleProvider final : public constant::provider::ProxyProvider {
 public:
  CompatibleProvider(std::string name, std::vector<std::shared_ptr<constant::Proxy>> proxies,
                     std::shared_ptr<provider::HealthCheck> hc);
  ~CompatibleProvider() override;

  // Starts the periodic health check when it has an interval.
  constant::Task<Error> Initial() override;
  std::string Name() const override { return name_; }
  constant::provider::ProviderType Type() const override {
    return constant::provider::ProviderType::Proxy;
  }
  constant::Task<Error> Update() override;
  constant::provider::VehicleType VehicleType() const override {
    return constant::provider::VehicleType::Compatible;
  }
  int Count() const override { return static_cast<int>(proxies_.size()); }
  void HealthCheck() override { hc_->CheckBlocking(); }
  std::string HealthCheckURL() const override { return hc_->Url(); }
  std::vector<std::shared_ptr<constant::Proxy>> Proxies() override { return proxies_; }
  void RegisterHealthCheckTask(std::string url, common::utils::IntRanges<uint16_t> expected,
                               std::string filter, unsigned interval) override;
  void Touch() override { hc_->Touch(); }
  uint32_t Version() const override { return 0; }

  // {"name", "type", "vehicleType", "proxies", "testUrl", "expectedStatus", "updatedAt"}
  std::string MarshalJSON() const;
  void Close();

 private:
  const std::string name_;
  const std::vector<std::shared_ptr<constant::Proxy>> proxies_;
  std::shared_ptr<provider::HealthCheck> hc_;
};

// Fails with "provider need one proxy at least" for an empty list.
Result<std::shared_ptr<CompatibleProvider>> NewCompatibleProvider(
    std::string name, std::vector<std::shared_ptr<constant::Proxy>> proxies,
    std::shared_ptr<HealthCheck> hc);

}  // namespace tarsel::adapter::provider
