#include "app/core/core_api.h"

#include "app/runtime/clock.h"
#include "app/runtime/worker.h"

namespace nerovik::core {
namespace {

std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class R>
std::string recordText(const R& record) {
  return jsonText(records::WriteRecord(record));
}

// Wrapped: the worker cannot hand back a bare text, which it uses for its own error.
struct EncodedText {
  std::string text;
};

struct EncodeOnWorker {
  // Taken on the worker and freed there: a large configuration's tree takes about as long to
  // free as to write.
  mutable std::shared_ptr<const records::SetupParams> params;
  // The request carries the configuration as a JSON text, itself written as JSON: both
  // writings happen here.
  EncodedText operator()() const {
    const auto held = std::move(params);
    return EncodedText{
        Json(recordText(*held)).dump(-1, ' ', false, Json::error_handler_t::replace)};
  }
};

}  // namespace

CoreApi& CoreApi::instance() {
  static CoreApi api(CoreClient::instance());
  return api;
}

QCoro::Task<bool> CoreApi::getIsInit() {
  auto request = client_.invoke<bool>(ActionMethod::getIsInit);
  auto reply = co_await std::move(request);
  co_return std::move(reply.value);
}

QCoro::Task<bool> CoreApi::initDrayl(const records::InitParams& params) {
  auto request = client_.invoke<bool>(ActionMethod::initDrayl, recordText(params));
  auto reply = co_await std::move(request);
  co_return std::move(reply.value);
}

QCoro::Task<bool> CoreApi::setState(const records::CoreState& state) {
  auto request = client_.invoke<bool>(ActionMethod::setState, recordText(state));
  auto reply = co_await std::move(request);
  co_return std::move(reply.value);
}

QCoro::Task<runtime::Timed<std::string>> CoreApi::setupConfig(records::SetupParams params) {
  // A subscription's configuration can be megabytes: encoding it would stall the window.
  auto encoding = runtime::runOnWorker(
      QStringLiteral("core-json"),
      EncodeOnWorker{std::make_shared<const records::SetupParams>(std::move(params))});
  EncodedText encoded = co_await std::move(encoding);
  auto request = client_.invokeEncoded<std::string>(ActionMethod::setupConfig,
                                                    std::move(encoded.text), kConfigTimeout);
  co_return co_await std::move(request);
}

QCoro::Task<runtime::Timed<std::string>> CoreApi::updateConfig(
    const records::UpdateParams& params) {
  auto request =
      client_.invoke<std::string>(ActionMethod::updateConfig, recordText(params), kConfigTimeout);
  co_return co_await std::move(request);
}

QCoro::Task<runtime::Timed<std::string>> CoreApi::validateConfig(std::string configText) {
  auto request = client_.invoke<std::string>(ActionMethod::validateConfig, std::move(configText));
  co_return co_await std::move(request);
}

QCoro::Task<bool> CoreApi::startListener() {
  auto request = client_.invoke<bool>(ActionMethod::startListener);
  auto reply = co_await std::move(request);
  co_return std::move(reply.value);
}

QCoro::Task<bool> CoreApi::stopListener() {
  auto request = client_.invoke<bool>(ActionMethod::stopListener);
  auto reply = co_await std::move(request);
  co_return std::move(reply.value);
}

QCoro::Task<Json> CoreApi::getProxies() {
  auto request = client_.invoke<Json>(ActionMethod::getProxies, nullptr, kProxiesTimeout);
  auto reply = co_await std::move(request);
  co_return std::move(reply.value);
}

QCoro::Task<std::string> CoreApi::changeProxy(const records::ChangeProxyParams& params) {
  auto request = client_.invoke<std::string>(ActionMethod::changeProxy, recordText(params));
  auto reply = co_await std::move(request);
  co_return std::move(reply.value);
}

QCoro::Task<std::string> CoreApi::asyncTestDelay(const std::string& proxyName,
                                                 const std::string& testUrl) {
  records::Delay failed{proxyName, testUrl, -1};
  auto request = client_.invoke<std::string>(
      ActionMethod::asyncTestDelay, jsonText(records::DelayTestRequest(proxyName, testUrl)),
      kDelayTimeout, recordText(failed));
  auto reply = co_await std::move(request);
  co_return std::move(reply.value);
}

QCoro::Task<records::Traffic> CoreApi::traffic(ActionMethod method) {
  auto request = client_.invoke<std::string>(method);
  auto reply = co_await std::move(request);
  const std::string text = std::move(reply.value);
  const std::int64_t now = runtime::appClock().now().toMSecsSinceEpoch();
  if (text.empty()) co_return records::Traffic::fromJson(nullptr, now);
  const Json answer = Json::parse(text);  // not JSON: the caller's step logs the error
  co_return records::Traffic::fromJson(&answer, now);
}

QCoro::Task<records::Traffic> CoreApi::getTraffic() {
  return traffic(ActionMethod::getTraffic);
}

QCoro::Task<records::Traffic> CoreApi::getTotalTraffic() {
  return traffic(ActionMethod::getTotalTraffic);
}

QCoro::Task<std::vector<records::ExternalProvider>> CoreApi::getExternalProviders() {
  auto request = client_.invoke<std::string>(ActionMethod::getExternalProviders);
  auto reply = co_await std::move(request);
  std::string text = std::move(reply.value);
  if (text.empty()) co_return std::vector<records::ExternalProvider>{};
  auto parsing = runtime::runOnWorker(QStringLiteral("core-json"), [text = std::move(text)] {
    std::vector<records::ExternalProvider> providers;
    const Json list = Json::parse(text);
    if (!list.is_array()) throw records::JsonReadError("expected a list of providers");
    for (const Json& item : list)
      providers.push_back(records::ExternalProvider::fromJson(item));
    return providers;
  });
  co_return co_await std::move(parsing);
}

QCoro::Task<std::optional<records::ExternalProvider>> CoreApi::getExternalProvider(
    std::string name) {
  auto request = client_.invoke<std::string>(ActionMethod::getExternalProvider, std::move(name));
  auto reply = co_await std::move(request);
  const std::string text = std::move(reply.value);
  if (text.empty()) co_return std::nullopt;
  co_return records::ExternalProvider::fromJson(Json::parse(text));
}

void CoreApi::resetTraffic() {
  client_.invoke<NoResult>(ActionMethod::resetTraffic);
}

void CoreApi::closeConnections() {
  client_.invoke<bool>(ActionMethod::closeConnections);
}

void CoreApi::startLog() {
  client_.invoke<NoResult>(ActionMethod::startLog);
}

void CoreApi::stopLog() {
  client_.invoke<bool>(ActionMethod::stopLog);
}

void CoreApi::forceGc() {
  client_.invoke<bool>(ActionMethod::forceGc);
}

QCoro::Task<bool> CoreApi::destroy() {
  return client_.stop();
}

}  // namespace nerovik::core
