#include "app/state/system_proxy.h"

namespace nerovik::state {

QCoro::Task<std::optional<bool>> SystemProxy::start(std::int64_t port,
                                                    std::vector<std::string> bypass) {
  return queue_.run([this, port, bypass = std::move(bypass)]() mutable {
    return runStart(port, std::move(bypass));
  });
}

QCoro::Task<std::optional<bool>> SystemProxy::stop() {
  return queue_.run([this] { return runStop(); });
}

QCoro::Task<std::optional<bool>> SystemProxy::runStart(std::int64_t port,
                                                       std::vector<std::string> bypass) {
  startedByThisApp_ = true;
  auto answer = co_await backend_.startProxy(port, std::move(bypass));
  co_return answer;
}

QCoro::Task<std::optional<bool>> SystemProxy::runStop() {
  if (!startedByThisApp_) {
    // Someone else's proxy setting is left alone. (The await stays out of a condition: g++ 12
    // miscompiles co_await inside && and ?:.)
    const bool pointsHere = co_await backend_.loopbackProxySet();
    if (!pointsHere) co_return false;
  }
  startedByThisApp_ = false;
  auto answer = co_await backend_.stopProxy();
  co_return answer;
}

}  // namespace nerovik::state
