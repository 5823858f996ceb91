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
  startedPort_ = port;
  auto answer = co_await backend_.startProxy(port, std::move(bypass));
  co_return answer;
}

QCoro::Task<std::optional<bool>> SystemProxy::runStop() {
  // Someone else's proxy setting is left alone. (The await stays out of a condition: g++ 12
  // miscompiles co_await inside && and ?:.)
  const std::int64_t port = startedByThisApp_ ? startedPort_ : mixedPort_;
  const std::optional<bool> ours = co_await backend_.ownProxySet(port);
  const bool turnOff = ours.has_value() ? *ours : startedByThisApp_;
  // Either way the setting is not this app's any more.
  startedByThisApp_ = false;
  if (!turnOff) co_return false;
  auto answer = co_await backend_.stopProxy();
  co_return answer;
}

}  // namespace nerovik::state
