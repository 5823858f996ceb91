#pragma once
// A proxy provider for the tests of what holds providers (groups, the group parser, the
// configuration, the executor): it loads nothing, serves the proxies the test hands it, and
// records what groups ask of it (health checks, touches, registered health-check tasks). Its
// version moves on whenever the test replaces its proxies. Tests that watch the initial load
// override Initial.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "constant/provider/provider.h"

namespace tarsel::constant::provider::testing {

class FakeProxyProvider : public ProxyProvider {
 public:
  using ProxyList = std::vector<std::shared_ptr<Proxy>>;

  FakeProxyProvider(std::string name, ProxyList proxies,
                    provider::VehicleType vehicle = provider::VehicleType::File,
                    std::string health_check_url = "")
      : name_(std::move(name)),
        proxies_(std::move(proxies)),
        vehicle_(vehicle),
        health_check_url_(std::move(health_check_url)) {}

  Task<Error> Initial() override { co_return Error{}; }
  std::string Name() const override { return name_; }
  ProviderType Type() const override { return ProviderType::Proxy; }
  Task<Error> Update() override { co_return Error{}; }
  provider::VehicleType VehicleType() const override { return vehicle_; }

  int Count() const override {
    std::lock_guard lock(mu_);
    return static_cast<int>(proxies_.size());
  }
  void HealthCheck() override { ++health_checks; }
  std::string HealthCheckURL() const override { return health_check_url_; }
  ProxyList Proxies() override {
    std::lock_guard lock(mu_);
    return proxies_;
  }
  void RegisterHealthCheckTask(std::string url, common::utils::IntRanges<uint16_t>,
                               std::string filter, unsigned interval) override {
    tasks.push_back(url + "|" + filter + "|" + std::to_string(interval));
  }
  void Touch() override { ++touches; }
  uint32_t Version() const override { return version_; }

  void SetProxies(ProxyList proxies) {
    std::lock_guard lock(mu_);
    proxies_ = std::move(proxies);
    ++version_;
  }

  std::atomic<int> health_checks{0};
  std::atomic<int> touches{0};
  // The registered health-check tasks, as "<url>|<filter>|<interval>".
  std::vector<std::string> tasks;

 private:
  const std::string name_;
  mutable std::mutex mu_;  // the proxies change under groups' background health checks
  ProxyList proxies_;
  const provider::VehicleType vehicle_;
  const std::string health_check_url_;
  std::atomic<uint32_t> version_{1};
};

}  // namespace tarsel::constant::provider::testing
