// /providers/proxies and /providers/rules: list providers, refresh one, run a provider's health
// check, and reach the proxies of a proxy provider.
#include "adapter/provider/compatible_provider.h"
#include "adapter/provider/proxy_set_provider.h"
#include "hub/route/blocking.h"
#include "hub/route/named_tables.h"
#include "hub/route/proxy_routes.h"
#include "hub/route/reply.h"
#include "hub/route/routes.h"
#include "rules/provider/rule_set_provider.h"
#include "tunnel/tunnel.h"

namespace tarsel::hub::route {

namespace {

using ProxyProviderPtr = std::shared_ptr<constant::provider::ProxyProvider>;
using RuleProviderPtr = std::shared_ptr<constant::provider::RuleProvider>;

// With exceptions turned off, malformed text gives a discarded value, shown as {}. One unreadable
// provider thus does not fail a whole listing.
nlohmann::json Parsed(const std::string& text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  return value.is_discarded() ? nlohmann::json::object() : value;
}

// The provider's own JSON form.
nlohmann::json ProviderJSON(constant::provider::ProxyProvider& p) {
  namespace ap = adapter::provider;
  // The interface is not asked for JSON; each known type is tried in turn, and a new provider type
  // needs its own branch here.
  if (auto* set = dynamic_cast<ap::ProxySetProvider*>(&p)) return Parsed(set->MarshalJSON());
  if (auto* inline_set = dynamic_cast<ap::InlineProvider*>(&p))
    return Parsed(inline_set->MarshalJSON());
  if (auto* compatible = dynamic_cast<ap::CompatibleProvider*>(&p))
    return Parsed(compatible->MarshalJSON());
  // A provider of another type keeps its name in the listing, with {} as its value.
  return nlohmann::json::object();
}

nlohmann::json RuleProviderJSON(constant::provider::RuleProvider& p) {
  namespace rp = rules::provider;
  if (auto* set = dynamic_cast<rp::RuleSetProvider*>(&p)) return Parsed(set->MarshalJSON());
  if (auto* inline_set = dynamic_cast<rp::InlineProvider*>(&p))
    return Parsed(inline_set->MarshalJSON());
  return nlohmann::json::object();
}

// Null means the 404 has already been sent, so a caller must return without writing a second
// answer.
Task<ProxyProviderPtr> ProviderByName(Request& r, ResponseWriter& w) {
  // The shared pointer keeps the provider alive while the handler is suspended, even if the engine
  // swaps its table meanwhile.
  ProxyProviderPtr found =
      FindByName(tunnel::DefaultTunnel()->Providers(), getEscapeParam(r, "providerName"));
  if (!found) co_await RenderError(w, 404, ErrNotFound);
  co_return found;
}

// The first proxy of the provider with the name in "name".
Task<std::shared_ptr<constant::Proxy>> ProviderProxyByName(Request& r, ResponseWriter& w) {
  // An unknown provider was answered in there and an unknown proxy is answered below, so null
  // again means that the answer is out.
  ProxyProviderPtr provider = co_await ProviderByName(r, w);
  if (!provider) co_return nullptr;
  const std::string name = getEscapeParam(r, "name");
  for (const auto& proxy : provider->Proxies())
    if (proxy->Name() == name) co_return proxy;
  co_await RenderError(w, 404, ErrNotFound);
  co_return nullptr;
}

Task<void> getProviders(Request&, ResponseWriter& w) {
  // Before the first configuration there is no table, and the answer is {"providers": {}} with
  // status 200.
  const nlohmann::json body =
      ListingBody("providers", tunnel::DefaultTunnel()->Providers(), ProviderJSON);
  co_await RenderJSON(w, 200, body);
}

Task<void> getProvider(Request& r, ResponseWriter& w) {
  if (ProxyProviderPtr provider = co_await ProviderByName(r, w))
    co_await RenderJSON(w, 200, ProviderJSON(*provider));
}

// Refreshes the provider now: 204, or 503 with the reason it could not.
Task<void> RenderUpdate(constant::provider::Provider& provider, ResponseWriter& w) {
  // The handler waits for the refresh to end, so a 204 means it has succeeded and not merely
  // begun. Proxy and rule providers share this path.
  if (Error err = co_await provider.Update()) {
    co_await RenderError(w, 503, newError(err.text()));
    co_return;
  }
  co_await RenderNoContent(w);
}

Task<void> updateProvider(Request& r, ResponseWriter& w) {
  if (ProxyProviderPtr provider = co_await ProviderByName(r, w))
    co_await RenderUpdate(*provider, w);
}

Task<void> healthCheckProvider(Request& r, ResponseWriter& w) {
  ProxyProviderPtr provider = co_await ProviderByName(r, w);
  if (!provider) co_return;
  // The check waits for its tests, which run on the engine: not on an engine thread.
  std::function<bool()> check = [provider] {
    provider->HealthCheck();
    return true;
  };
  // The handler is suspended, not blocked, until the check ends. The returned true is not read:
  // 204 says the check has run, not that the proxies passed it.
  co_await RunBlocking(std::move(check));
  co_await RenderNoContent(w);
}

Task<void> getProviderProxy(Request& r, ResponseWriter& w) {
  if (auto proxy = co_await ProviderProxyByName(r, w)) co_await getProxy(*proxy, w);
}

// From here on this is the same delay test as for /proxies, with the same query and the same error
// answers.
Task<void> getProviderProxyDelay(Request& r, ResponseWriter& w) {
  if (auto proxy = co_await ProviderProxyByName(r, w)) co_await getProxyDelay(r, proxy, w);
}

Task<void> getRuleProviders(Request&, ResponseWriter& w) {
  const nlohmann::json body =
      ListingBody("providers", tunnel::DefaultTunnel()->RuleProviders(), RuleProviderJSON);
  co_await RenderJSON(w, 200, body);
}

Task<void> updateRuleProvider(Request& r, ResponseWriter& w) {
  // Rule providers have their own table, and their route parameter is "name", not "providerName",
  // so ProviderByName cannot serve here.
  RuleProviderPtr provider =
      FindByName(tunnel::DefaultTunnel()->RuleProviders(), getEscapeParam(r, "name"));
  if (!provider) {
    co_await RenderError(w, 404, ErrNotFound);
    co_return;
  }
  co_await RenderUpdate(*provider, w);
}

}  // namespace

void providerRouters(Router& r) {
  r.Handle("GET", "/providers/proxies", getProviders);
  r.Handle("GET", "/providers/proxies/", getProviders);
  // The path /providers/proxies/a/healthcheck also fits the pattern {providerName}/{name}, with
  // healthcheck as the name; this more specific one is registered ahead of it.
  r.Handle("GET", "/providers/proxies/{providerName}/healthcheck", healthCheckProvider);
  // Unlike the provider's own check, this one answers with a measured delay and needs a "timeout"
  // in the query.
  r.Handle("GET", "/providers/proxies/{providerName}/{name}/healthcheck", getProviderProxyDelay);
  r.Handle("GET", "/providers/proxies/{providerName}/{name}", getProviderProxy);
  r.Handle("GET", "/providers/proxies/{providerName}", getProvider);
  r.Handle("PUT", "/providers/proxies/{providerName}", updateProvider);
  r.Handle("GET", "/providers/rules", getRuleProviders);
  r.Handle("GET", "/providers/rules/", getRuleProviders);
  r.Handle("PUT", "/providers/rules/{name}", updateRuleProvider);
}

}  // namespace tarsel::hub::route
