#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/panel/panel_fwd.h"
#include "app/state/refresh_operations.h"

namespace nerovik::control {

// What the refresh schedule asks of the bootstrap configuration, carried out by the app's
// configuration service. The service keeps its listeners for good, so this holds the one
// listener it registers and hands out subscriptions that can end.
class RemoteConfigRefresh final : public state::RemoteConfigOperations {
 public:
  explicit RemoteConfigRefresh(panel::RemoteConfigService& service);
  RemoteConfigRefresh(const RemoteConfigRefresh&) = delete;
  RemoteConfigRefresh& operator=(const RemoteConfigRefresh&) = delete;

  QCoro::Task<> refreshIfOlderThan(std::chrono::seconds maxAge) override;
  [[nodiscard]] state::Subscription onConfigDelivered(std::function<void()> delivered) override;

 private:
  using Listeners = std::map<std::uint64_t, std::function<void()>>;

  panel::RemoteConfigService& service_;
  // Shared with the service's listener and the subscriptions, which may outlive this.
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
  std::uint64_t nextId_ = 1;
};

}  // namespace nerovik::control
