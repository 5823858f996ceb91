#pragma once

#include <qcoro/qcorotask.h>
#include <optional>
#include <string>
#include <vector>

#include "app/core/core_client.h"
#include "app/records/core_config.h"
#include "app/records/core_reports.h"

namespace nerovik::core {

// The requests the app sends to the core, one per bridge method, with the time-out and the
// reading of each reply. The fire-and-forget ones return at once.
class CoreApi {
 public:
  explicit CoreApi(CoreClient& client) : client_(client) {}
  // The process-wide facade over CoreClient::instance().
  static CoreApi& instance();

  QCoro::Task<bool> getIsInit();
  QCoro::Task<bool> initDrayl(const records::InitParams& params);
  QCoro::Task<bool> setState(const records::CoreState& state);
  // The empty text on success, else the core's error text. The outcome tells a time-out or a
  // lost core apart from an answer, so that the caller does not take either for success.
  QCoro::Task<runtime::Timed<std::string>> setupConfig(records::SetupParams params);
  QCoro::Task<runtime::Timed<std::string>> updateConfig(const records::UpdateParams& params);
  // Likewise: a core that timed out or was lost has checked nothing.
  QCoro::Task<runtime::Timed<std::string>> validateConfig(std::string configText);
  QCoro::Task<bool> startListener();
  QCoro::Task<bool> stopListener();
  // The core's proxies and groups by name; an empty map when none came within 5 seconds.
  QCoro::Task<Json> getProxies();
  QCoro::Task<std::string> changeProxy(const records::ChangeProxyParams& params);
  // The JSON text of a Delay; when the core does not answer within 6 seconds, that of a Delay
  // with the value -1.
  QCoro::Task<std::string> asyncTestDelay(const std::string& proxyName, const std::string& testUrl);
  QCoro::Task<records::Traffic> getTraffic();
  QCoro::Task<records::Traffic> getTotalTraffic();
  QCoro::Task<std::vector<records::ExternalProvider>> getExternalProviders();
  QCoro::Task<std::optional<records::ExternalProvider>> getExternalProvider(std::string name);
  void resetTraffic();
  void closeConnections();
  void startLog();
  void stopLog();
  void forceGc();
  // Stops the core (the exit sequence).
  QCoro::Task<bool> destroy();

  static constexpr runtime::Millis kProxiesTimeout{5'000};
  static constexpr runtime::Millis kDelayTimeout{6'000};
  static constexpr runtime::Millis kConfigTimeout{120'000};

 private:
  QCoro::Task<records::Traffic> traffic(ActionMethod method);

  CoreClient& client_;
};

}  // namespace nerovik::core
