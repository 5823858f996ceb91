#include "app/control/remote_config_refresh.h"

#include <vector>

#include "app/panel/remote_config_service.h"

namespace nerovik::control {

RemoteConfigRefresh::RemoteConfigRefresh(panel::RemoteConfigService& service) : service_(service) {
  service_.onUpdate([weak = std::weak_ptr<Listeners>(listeners_)](const panel::RemoteConfig&) {
    const auto listeners = weak.lock();
    if (!listeners) return;
    // A listener may end its own or another subscription while it runs.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, listener] : *listeners)
      ids.push_back(id);
    for (const std::uint64_t id : ids) {
      const auto found = listeners->find(id);
      if (found == listeners->end()) continue;
      const auto listener = found->second;
      listener();
    }
  });
}

QCoro::Task<> RemoteConfigRefresh::refreshIfOlderThan(std::chrono::seconds maxAge) {
  auto refreshing =
      service_.refreshIfOlderThan(std::chrono::duration_cast<runtime::Millis>(maxAge));
  co_await std::move(refreshing);
}

state::Subscription RemoteConfigRefresh::onConfigDelivered(std::function<void()> delivered) {
  const std::uint64_t id = nextId_++;
  listeners_->emplace(id, std::move(delivered));
  return state::Subscription([weak = std::weak_ptr<Listeners>(listeners_), id] {
    if (const auto listeners = weak.lock()) listeners->erase(id);
  });
}

}  // namespace nerovik::control
