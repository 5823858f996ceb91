#include "bridge/provider_methods.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "adapter/provider/proxy_set_provider.h"
#include "bridge/payload.h"
#include "bridge/send.h"
#include "bridge/workers.h"
#include "common/strfmt/rfc3339.h"
#include "component/mmdb/mmdb.h"
#include "component/updater/geodata.h"
#include "hub/executor/runtime.h"
#include "rules/provider/rule_set_provider.h"
#include "tunnel/tunnel.h"

namespace tarsel::bridge {

namespace {

using constant::provider::Provider;
using constant::provider::VehicleType;
using ProviderTable = std::map<std::string, std::shared_ptr<Provider>>;

const Error kNotExternal = Error::New("not external provider");

// Replaced whole by every listing; read whole by updates. Never destroyed, like the engine's
// own tables, since engine threads may still use its providers when the process exits.
std::shared_ptr<const ProviderTable>& provider_table =
    *new std::shared_ptr<const ProviderTable>(std::make_shared<const ProviderTable>());

std::shared_ptr<const ProviderTable> LoadTable() {
  return std::atomic_load(&provider_table);
}

std::shared_ptr<const ProviderTable> getExternalProvidersRaw() {
  auto table = std::make_shared<ProviderTable>();
  const auto tunnel = tunnel::DefaultTunnel();
  if (auto providers = tunnel->Providers()) {
    for (const auto& [name, provider] : *providers) {
      if (provider->VehicleType() != VehicleType::Compatible) (*table)[name] = provider;
    }
  }
  if (auto providers = tunnel->RuleProviders()) {
    for (const auto& [name, provider] : *providers) {
      if (provider->VehicleType() != VehicleType::Compatible) (*table)[name] = provider;
    }
  }
  return table;
}

// The "subscriptionInfo" member of the provider's own JSON form; null when it has none.
Json getSubscriptionInfo(const adapter::provider::ProxySetProvider& provider) {
  Json own = Json::parse(provider.MarshalJSON(), nullptr, false);
  if (own.is_discarded() || !own.contains("subscriptionInfo")) return nullptr;
  const Json& info = own["subscriptionInfo"];
  Json out = Json::object();
  for (const char* key : {"Upload", "Download", "Total", "Expire"}) {
    if (!info.contains(key) || !info[key].is_number_integer()) return nullptr;
    out[key] = info[key];
  }
  return out;
}

// The description of a proxy-set or rule-set provider ("file" and "http"); every other kind
// is refused.
Result<Json> toExternalProvider(Provider& provider) {
  Json out = Json::object();
  if (auto* set = dynamic_cast<adapter::provider::ProxySetProvider*>(&provider)) {
    out["name"] = set->Name();
    out["type"] = constant::provider::String(set->Type());
    out["vehicle-type"] = constant::provider::String(set->VehicleType());
    out["count"] = set->Count();
    out["path"] = set->Path();
    out["update-at"] = FormatRFC3339NanoOrZeroTime(set->UpdatedAt());
    out["subscription-info"] = getSubscriptionInfo(*set);
    return out;
  }
  if (auto* rules = dynamic_cast<rules::provider::RuleSetProvider*>(&provider)) {
    out["name"] = rules->Name();
    out["type"] = constant::provider::String(rules->Type());
    out["vehicle-type"] = constant::provider::String(rules->VehicleType());
    out["count"] = rules->Count();
    out["path"] = rules->Path();
    out["update-at"] = FormatRFC3339NanoOrZeroTime(rules->UpdatedAt());
    out["subscription-info"] = nullptr;
    return out;
  }
  return kNotExternal;
}

// Loads content handed over by the application into a proxy-set or rule-set provider.
Error sideUpdateExternalProvider(Provider& provider, const std::string& content) {
  if (auto* set = dynamic_cast<adapter::provider::ProxySetProvider*>(&provider)) {
    return set->SideUpdate(content);
  }
  if (auto* rules = dynamic_cast<rules::provider::RuleSetProvider*>(&provider)) {
    return rules->SideUpdate(content);
  }
  return kNotExternal;
}

void notifyProviderLoaded(const std::string& name) {
  sendMessage(Message{"loaded", name});
}

std::shared_ptr<Provider> FindProvider(const std::string& name) {
  auto table = LoadTable();
  auto it = table->find(name);
  return it == table->end() ? nullptr : it->second;
}

}  // namespace

Immediate onGetExternalProviders(const Json&) {
  auto table = getExternalProvidersRaw();
  std::atomic_store(&provider_table, table);
  Json list = Json::array();
  for (const auto& [name, provider] : *table) {  // the map is in ascending byte order
    if (Result<Json> item = toExternalProvider(*provider)) list.push_back(std::move(*item));
  }
  return {list.dump()};
}

Immediate onGetExternalProvider(const Json& data) {
  Result<std::string> name = PayloadText(data);
  if (!name) return {""};
  auto provider = FindProvider(*name);
  if (provider == nullptr) return {""};
  Result<Json> item = toExternalProvider(*provider);
  return {item ? item->dump() : std::string()};
}

void onUpdateExternalProvider(const Json& data, ReplyFunction reply) {
  auto update = [data, reply] {
    Result<std::string> name = PayloadText(data);
    auto provider = name ? FindProvider(*name) : nullptr;
    if (provider == nullptr) return reply("external provider is not exist");
    Error err;
    try {
      err = hub::executor::RunSync(provider->Update());
    } catch (const std::exception& e) {
      err = Error::New(e.what());
    }
    if (err) return reply(err.text());
    notifyProviderLoaded(*name);
    reply("");
  };
  RunInBackground(BackgroundWorkers(), std::move(update), reply);
}

void onSideLoadExternalProvider(const Json& data, ReplyFunction reply) {
  std::string name, content;
  if (Error err = ReadPayloadTexts(data, {{"providerName", &name}, {"data", &content}})) {
    return reply(err.text());
  }
  auto side_load = [name, content, reply] {
    std::lock_guard lock(BridgeLock());
    auto provider = FindProvider(name);
    if (provider == nullptr) return reply("external provider is not exist");
    Error result = sideUpdateExternalProvider(*provider, content);
    reply(result ? result.text() : "");
  };
  RunInBackground(LockedWorkers(), std::move(side_load), reply);
}

void onUpdateGeoData(const Json& data, ReplyFunction reply) {
  std::string type, name;
  if (Error err = ReadPayloadTexts(data, {{"geo-type", &type}, {"geo-name", &name}})) {
    return reply(err.text());
  }
  auto update = [type, reply] {
    namespace updater = component::updater;
    Error result;
    if (type == "MMDB") {
      result = updater::UpdateMMDB();
    } else if (type == "ASN") {
      result = updater::UpdateASN();
    } else if (type == "GeoIp") {
      result = updater::UpdateGeoIp();
    } else if (type == "GeoSite") {
      result = updater::UpdateGeoSite();
    }
    reply(result ? result.text() : "");
  };
  RunInBackground(BackgroundWorkers(), std::move(update), reply);
}

// The first country code of the payload's address; empty for no address, no code or a
// country database that cannot be loaded (logged by the reader; the core keeps running).
void onGetCountryCode(const Json& data, ReplyFunction reply) {
  Result<std::string> text = PayloadText(data);
  const std::string ip_text = text ? *text : std::string();
  auto look_up = [ip_text, reply] {
    std::lock_guard lock(BridgeLock());
    auto reader = component::mmdb::IPInstance();
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(ip_text, ec);
    if (!reader || ec) return reply("");
    const std::vector<std::string> codes = reader->LookupCode(ip);
    reply(codes.empty() ? "" : codes.front());
  };
  RunInBackground(LockedWorkers(), std::move(look_up), reply);
}

}  // namespace tarsel::bridge
