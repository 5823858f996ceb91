#include "adapter/provider/compatible_provider.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "constant/provider/types.h"

namespace tarsel::adapter::provider {

CompatibleProvider::CompatibleProvider(std::string name,
                                       std::vector<std::shared_ptr<constant::Proxy>> proxies,
                                       std::shared_ptr<provider::HealthCheck> hc)
    : name_(std::move(name)), proxies_(std::move(proxies)), hc_(std::move(hc)) {
  hc_->SetProxies(proxies_);
}

CompatibleProvider::~CompatibleProvider() {
  Close();
}

void CompatibleProvider::Close() {
  hc_->Close();
}

constant::Task<Error> CompatibleProvider::Initial() {
  if (hc_->Interval().count() != 0) {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor, hc_->Process(), boost::asio::detached);
  }
  co_return Error{};
}

constant::Task<Error> CompatibleProvider::Update() {
  co_return Error{};
}

void CompatibleProvider::RegisterHealthCheckTask(std::string url,
                                                 common::utils::IntRanges<uint16_t> expected,
                                                 std::string filter, unsigned interval) {
  hc_->RegisterHealthCheckTask(std::move(url), std::move(expected), std::move(filter), interval);
}

std::string CompatibleProvider::MarshalJSON() const {
  nlohmann::ordered_json out;
  out["name"] = name_;
  out["type"] = constant::provider::String(constant::provider::ProviderType::Proxy);
  out["vehicleType"] = constant::provider::String(VehicleType());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : proxies_)
    list.push_back(nlohmann::ordered_json::parse(p->MarshalJSON()));
  out["proxies"] = std::move(list);
  out["testUrl"] = hc_->Url();
  out["expectedStatus"] = hc_->ExpectedStatus().String();
  out["updatedAt"] = "0001-01-01T00:00:00Z";
  return out.dump();
}

Result<std::shared_ptr<CompatibleProvider>> NewCompatibleProvider(
    std::string name, std::vector<std::shared_ptr<constant::Proxy>> proxies,
    std::shared_ptr<HealthCheck> hc) {
  if (proxies.empty()) return Error::New("provider need one proxy at least");
  return std::make_shared<CompatibleProvider>(std::move(name), std::move(proxies), std::move(hc));
}

}  // namespace tarsel::adapter::provider
