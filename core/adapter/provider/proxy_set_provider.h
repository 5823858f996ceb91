#pragma once
// The providers whose proxies come from content: "file" and "http" providers (a Fetcher over a
// vehicle, refreshed while they live) and "inline" providers (a fixed list from the
// configuration). Both hold their list and its version under one read-write lock and own their
// health check; destroying the provider closes it.
#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "adapter/provider/health_check.h"
#include "adapter/provider/proxies_parser.h"
#include "adapter/provider/subscription_info.h"
#include "common/structure/value.h"
#include "component/resource/fetcher.h"
#include "constant/provider/provider.h"

namespace tarsel::component::profile::cachefile {
class CacheFile;
}

namespace tarsel::adapter::provider {

using SystemTime = std::chrono::system_clock::time_point;

// The list, its version and the health check, shared with the fetcher's callbacks.
class ProxyListState {
 public:
  ProxyListState(std::string name, std::shared_ptr<HealthCheck> hc)
      : name_(std::move(name)), hc_(std::move(hc)) {}

  const std::string& Name() const { return name_; }
  const std::shared_ptr<HealthCheck>& Check() const { return hc_; }
  ProxyList Proxies() const;
  uint32_t Version() const;
  // Replaces the list and counts a new version; a provider with periodic checks checks the new
  // list at once.
  void SetProxies(ProxyList proxies);
  // The list before the first load; the version stays 0.
  void SetInitialProxies(ProxyList proxies);

  std::optional<SubscriptionInfo> Subscription() const;
  void SetSubscription(SubscriptionInfo info);

  // The JSON form shared by the provider kinds.
  std::string MarshalJSON(constant::provider::VehicleType vehicle, SystemTime updated_at) const;

 private:
  const std::string name_;
  const std::shared_ptr<HealthCheck> hc_;
  mutable std::shared_mutex mu_;
  ProxyList proxies_;
  uint32_t version_ = 0;
  std::optional<SubscriptionInfo> subscription_;
};

// What both provider kinds answer alike, from their list state: the name, the list and its
// version, and the health check.
class ProxyListProvider : public constant::provider::ProxyProvider {
 public:
  explicit ProxyListProvider(std::shared_ptr<ProxyListState> state) : state_(std::move(state)) {}

  std::string Name() const override { return state_->Name(); }
  constant::provider::ProviderType Type() const override {
    return constant::provider::ProviderType::Proxy;
  }
  int Count() const override { return static_cast<int>(state_->Proxies().size()); }
  void HealthCheck() override { state_->Check()->CheckBlocking(); }
  std::string HealthCheckURL() const override { return state_->Check()->Url(); }
  std::vector<std::shared_ptr<constant::Proxy>> Proxies() override { return state_->Proxies(); }
  void RegisterHealthCheckTask(std::string url, common::utils::IntRanges<uint16_t> expected,
                               std::string filter, unsigned interval) override;
  void Touch() override { state_->Check()->Touch(); }
  uint32_t Version() const override { return state_->Version(); }

 protected:
  std::shared_ptr<ProxyListState> state_;
};

class ProxySetProvider final : public ProxyListProvider {
 public:
  using Fetcher = component::resource::Fetcher<ProxyList>;

  // Use NewProxySetProvider.
  ProxySetProvider(std::shared_ptr<ProxyListState> state, std::shared_ptr<Fetcher> fetcher,
                   std::shared_ptr<component::profile::cachefile::CacheFile> cache);
  ~ProxySetProvider() override;

  constant::Task<Error> Initial() override;
  constant::Task<Error> Update() override;
  constant::provider::VehicleType VehicleType() const override { return fetcher_->Type(); }

  // Loads content handed in by the application as if it had been downloaded.
  Error SideUpdate(const std::string& content);
  std::string Path() const { return fetcher_->GetVehicle()->Path(); }
  SystemTime UpdatedAt() const { return fetcher_->UpdatedAt(); }
  std::optional<SubscriptionInfo> Subscription() const { return state_->Subscription(); }
  std::string MarshalJSON() const;
  void Close();

 private:
  std::shared_ptr<Fetcher> fetcher_;
  std::shared_ptr<component::profile::cachefile::CacheFile> cache_;
};

class InlineProvider final : public ProxyListProvider {
 public:
  // Use NewInlineProvider.
  explicit InlineProvider(std::shared_ptr<ProxyListState> state);
  ~InlineProvider() override;

  constant::Task<Error> Initial() override;
  // Only marks the list as updated now; it is not parsed again.
  constant::Task<Error> Update() override;
  constant::provider::VehicleType VehicleType() const override {
    return constant::provider::VehicleType::Inline;
  }

  std::string MarshalJSON() const;
  void Close();

 private:
  mutable std::mutex mu_;
  SystemTime update_at_;
};

// The payload (proxy entries of the configuration) as a YAML document under "proxies".
std::string PayloadDocument(const std::vector<common::structure::Value>& payload);

struct ProxySetOptions {
  std::string Name;
  std::chrono::seconds Interval{0};
  std::vector<common::structure::Value> Payload;
  ProxiesParser Parser;
  std::shared_ptr<constant::provider::Vehicle> Vehicle;
  std::shared_ptr<HealthCheck> Check;
  // The store of subscription usage; null: the engine's cache file.
  std::shared_ptr<component::profile::cachefile::CacheFile> Cache;
  component::resource::FetcherClock Clock = component::resource::RealClock();
};

// A payload that does not parse fails the construction.
Result<std::shared_ptr<ProxySetProvider>> NewProxySetProvider(ProxySetOptions options);

// Fails when the payload does not parse or gives no proxy.
Result<std::shared_ptr<InlineProvider>> NewInlineProvider(
    std::string name, const std::vector<common::structure::Value>& payload,
    const ProxiesParser& parser, std::shared_ptr<HealthCheck> hc);

}  // namespace tarsel::adapter::provider
