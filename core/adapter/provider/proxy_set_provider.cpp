/*
 * Keeps a provider's proxies available to its readers, from a fetched source or from a payload
 * given inline. Both kinds of provider share a ProxyListState, which holds the list and the
 * subscription info behind one lock and hands each new list to the health check. A fetching
 * provider receives its lists through the callback given to its fetcher, so Update and SideUpdate
 * return only the error. Build a provider with its New function, then await Initial to start the
 * periodic check and any first load; Close, which the destructor also calls, ends the work.
 */
#include "adapter/provider/proxy_set_provider.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "common/strfmt/rfc3339.h"
#include "component/profile/cachefile/cache_file.h"
#include "component/resource/vehicle.h"
#include "constant/provider/types.h"
#include "tunnel/statistic/manager.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::adapter::provider {

namespace {

std::shared_ptr<component::profile::cachefile::CacheFile> CacheOr(
    std::shared_ptr<component::profile::cachefile::CacheFile> cache) {
  return cache ? cache : component::profile::cachefile::Cache();
}

// An interval of 0 means no periodic check. Otherwise the loop is detached on the caller's
// executor, so Initial goes on without waiting for it.
constant::Task<void> StartPeriodicCheck(const std::shared_ptr<HealthCheck>& hc) {
  if (hc->Interval().count() != 0) {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor, hc->Process(), boost::asio::detached);
  }
}

}  // namespace

// Returns a copy, so a caller walks its own list without the lock, and the shared pointers keep
// those proxies alive after a newer list replaces them.
ProxyList ProxyListState::Proxies() const {
  std::shared_lock lock(mu_);
  return proxies_;
}

uint32_t ProxyListState::Version() const {
  std::shared_lock lock(mu_);
  return version_;
}

void ProxyListState::SetProxies(ProxyList proxies) {
  {
    std::unique_lock lock(mu_);
    proxies_ = proxies;
    ++version_;
  }
  // Called after the lock is released, so that readers of the list are not held up by the health
  // check.
  hc_->SetProxies(std::move(proxies));
  if (hc_->Interval().count() != 0) {
    // The check runs on a thread of its own so that the load that installed the list is not
    // held up by it.
    std::thread([hc = hc_] { hc->CheckBlocking(); }).detach();
  }
}

// For the list a provider starts with: unlike SetProxies, it leaves the version as it is and
// starts no check.
void ProxyListState::SetInitialProxies(ProxyList proxies) {
  {
    std::unique_lock lock(mu_);
    proxies_ = proxies;
  }
  hc_->SetProxies(std::move(proxies));
}

std::optional<SubscriptionInfo> ProxyListState::Subscription() const {
  std::shared_lock lock(mu_);
  return subscription_;
}

void ProxyListState::SetSubscription(SubscriptionInfo info) {
  std::unique_lock lock(mu_);
  subscription_ = info;
}

std::string ProxyListState::MarshalJSON(constant::provider::VehicleType vehicle,
                                        SystemTime updated_at) const {
  nlohmann::ordered_json out;
  out["name"] = name_;
  out["type"] = constant::provider::String(constant::provider::ProviderType::Proxy);
  out["vehicleType"] = constant::provider::String(vehicle);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // Each proxy gives its JSON as text, which is parsed again so that it nests as an object and not
  // as a quoted string.
  for (const auto& p : Proxies())
    list.push_back(nlohmann::ordered_json::parse(p->MarshalJSON()));
  out["proxies"] = std::move(list);
  out["testUrl"] = hc_->Url();
  out["expectedStatus"] = hc_->ExpectedStatus().String();
  out["updatedAt"] = FormatRFC3339NanoOrZeroTime(updated_at);
  if (auto info = Subscription()) out["subscriptionInfo"] = *info;
  return out.dump();
}

// Wraps the payload under a "proxies" key so that it goes through the same parser, filters and
// overrides as fetched content.
std::string PayloadDocument(const std::vector<common::structure::Value>& payload) {
  // JSON is YAML too, and the value tree already writes JSON.
  nlohmann::ordered_json doc;
  doc["proxies"] = common::structure::ToJSON(common::structure::Value::MakeList(payload));
  return doc.dump();
}

void ProxyListProvider::RegisterHealthCheckTask(std::string url,
                                                common::utils::IntRanges<uint16_t> expected,
                                                std::string filter, unsigned interval) {
  state_->Check()->RegisterHealthCheckTask(std::move(url), std::move(expected), std::move(filter),
                                           interval);
}

ProxySetProvider::ProxySetProvider(std::shared_ptr<ProxyListState> state,
                                   std::shared_ptr<Fetcher> fetcher,
                                   std::shared_ptr<component::profile::cachefile::CacheFile> cache)
    : ProxyListProvider(std::move(state)),
      fetcher_(std::move(fetcher)),
      cache_(CacheOr(std::move(cache))) {}

// Close may already have been called, so the health check and the fetcher must each bear being
// closed twice.
ProxySetProvider::~ProxySetProvider() {
  Close();
}

void ProxySetProvider::Close() {
  state_->Check()->Close();
  fetcher_->Close();
}

constant::Task<Error> ProxySetProvider::Initial() {
  co_await StartPeriodicCheck(state_->Check());
  Result<std::optional<ProxyList>> first = co_await fetcher_->Initial();
  if (!first.ok()) co_return first.error();
  // The stored info fills in the usage figures even when the first load brought no response
  // header.
  const std::string stored = cache_->GetSubscriptionInfo(Name());
  if (!stored.empty()) state_->SetSubscription(NewSubscriptionInfo(stored));
  // Connections still running through proxies of this provider's previous life end now.
  const std::string name = Name();
  tunnel::statistic::DefaultManager().Range([&name](const tunnel::statistic::TrackerPtr& t) {
    for (const std::string& chain : t->ProviderChains()) {
      if (chain == name) {
        t->Close();
        // One match is enough, so a connection is closed once even if the name stands in its chain
        // again.
        break;
      }
    }
    return true;
  });
  co_return Error{};
}

constant::Task<Error> ProxySetProvider::Update() {
  Result<Fetcher::Loaded> loaded = co_await fetcher_->Update();
  co_return loaded.ok() ? Error{} : loaded.error();
}

Error ProxySetProvider::SideUpdate(const std::string& content) {
  Result<Fetcher::Loaded> loaded = fetcher_->SideUpdate(content);
  return loaded.ok() ? Error{} : loaded.error();
}

std::string ProxySetProvider::MarshalJSON() const {
  return state_->MarshalJSON(VehicleType(), UpdatedAt());
}

InlineProvider::InlineProvider(std::shared_ptr<ProxyListState> state)
    : ProxyListProvider(std::move(state)), update_at_(std::chrono::system_clock::now()) {}

InlineProvider::~InlineProvider() {
  Close();
}

void InlineProvider::Close() {
  state_->Check()->Close();
}

constant::Task<Error> InlineProvider::Initial() {
  co_await StartPeriodicCheck(state_->Check());
  co_return Error{};
}

// The payload is fixed, so an update only renews the time shown. The mutex is held to the end, so
// no co_await may be added after it: the coroutine could resume on another thread with the lock
// still held.
constant::Task<Error> InlineProvider::Update() {
  std::lock_guard lock(mu_);
  update_at_ = std::chrono::system_clock::now();
  co_return Error{};
}

std::string InlineProvider::MarshalJSON() const {
  SystemTime at;
  {
    std::lock_guard lock(mu_);
    at = update_at_;
  }
  return state_->MarshalJSON(VehicleType(), at);
}

Result<std::shared_ptr<ProxySetProvider>> NewProxySetProvider(ProxySetOptions options) {
  auto state = std::make_shared<ProxyListState>(options.Name, options.Check);
  // The payload is optional here and serves as the list until a load replaces it. An empty one is
  // skipped, because the parser refuses a list without proxies.
  if (!options.Payload.empty()) {
    Result<ProxyList> payload = options.Parser(PayloadDocument(options.Payload));
    if (!payload.ok()) return payload.error();
    state->SetInitialProxies(std::move(*payload));
  }
  auto cache = CacheOr(options.Cache);
  if (auto* http = dynamic_cast<component::resource::HTTPVehicle*>(options.Vehicle.get())) {
    // The hook captures the state and the cache, not the provider, which does not exist yet. A
    // response without the header leaves the earlier info in place.
    http->SetInRead([state, cache](const component::http::Response& response) {
      const std::string info = response.Get("subscription-userinfo");
      if (info.empty()) return;
      cache->SetSubscriptionInfo(state->Name(), info);
      state->SetSubscription(NewSubscriptionInfo(info));
    });
  }
  auto fetcher = std::make_shared<ProxySetProvider::Fetcher>(
      options.Name, options.Interval, options.Vehicle, options.Parser,
      [state](const ProxyList& proxies) { state->SetProxies(proxies); }, options.Clock);
  return std::make_shared<ProxySetProvider>(state, std::move(fetcher), std::move(cache));
}

Result<std::shared_ptr<InlineProvider>> NewInlineProvider(
    std::string name, const std::vector<common::structure::Value>& payload,
    const ProxiesParser& parser, std::shared_ptr<HealthCheck> hc) {
  // An empty payload is an error here, unlike in NewProxySetProvider, since an inline provider has
  // no other source for its list.
  Result<ProxyList> proxies = parser(PayloadDocument(payload));
  if (!proxies.ok()) return proxies.error();
  auto state = std::make_shared<ProxyListState>(std::move(name), std::move(hc));
  state->SetInitialProxies(std::move(*proxies));
  return std::make_shared<InlineProvider>(std::move(state));
}

}  // namespace tarsel::adapter::provider
