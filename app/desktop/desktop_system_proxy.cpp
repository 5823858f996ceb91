/*
 * Turns start, stop and ownership requests into calls on the desktop's proxy setting. A text
 * returned by the setting is a refusal and is thrown, so `ownPort_` hears a port, or 0, only after
 * the change was accepted.
 */
#include "app/desktop/desktop_system_proxy.h"

#include <stdexcept>

#include "platform/systemproxy/system_proxy.h"

namespace nerovik::desktop {
namespace {

bool isPort(std::int64_t port) {
  return port > 0 && port <= 65535;
}

}  // namespace

QCoro::Task<std::optional<bool>> DesktopSystemProxy::startProxy(std::int64_t port,
                                                                std::vector<std::string> bypass) {
  // Checked before the narrowing cast, which would turn 65536 into port 0.
  if (!isPort(port)) throw std::runtime_error("invalid port " + std::to_string(port));
  const auto failure = setting_.Enable(static_cast<std::uint16_t>(port), bypass);
  if (failure) throw std::runtime_error(*failure);
  if (ownPort_) ownPort_(static_cast<std::uint16_t>(port));
  co_return true;
}

QCoro::Task<std::optional<bool>> DesktopSystemProxy::stopProxy() {
  const auto failure = setting_.Disable();
  if (failure) throw std::runtime_error(*failure);
  if (ownPort_) ownPort_(0);
  co_return true;
}

QCoro::Task<std::optional<bool>> DesktopSystemProxy::ownProxySet(std::int64_t port) {
  // An unreadable setting answers nullopt, which is not the same as "not ours".
  const auto current = setting_.Read();
  if (!current) co_return std::nullopt;
  co_return isPort(port) &&
      ::platform::systemproxy::IsOwnProxy(*current, static_cast<std::uint16_t>(port));
}

}  // namespace nerovik::desktop
