#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/system_proxy.h"

namespace platform::systemproxy {
class SystemProxy;
}

namespace nerovik::desktop {

// The app's system-proxy requests carried out on the desktop's proxy setting (GSettings, KDE's
// kioslaverc, or the Windows per-user setting).
class DesktopSystemProxy : public state::SystemProxyBackend {
 public:
  // `ownPort` hears the port the setting points at while it is this app's, 0 once it is off: the
  // runner turns such a setting off when the session ends.
  DesktopSystemProxy(::platform::systemproxy::SystemProxy& setting,
                     std::function<void(std::uint16_t)> ownPort)
      : setting_(setting), ownPort_(std::move(ownPort)) {}

  // A setting the desktop refuses fails the request with the desktop's text.
  QCoro::Task<std::optional<bool>> startProxy(std::int64_t port,
                                              std::vector<std::string> bypass) override;
  QCoro::Task<std::optional<bool>> stopProxy() override;
  QCoro::Task<std::optional<bool>> ownProxySet(std::int64_t port) override;

 private:
  ::platform::systemproxy::SystemProxy& setting_;
  std::function<void(std::uint16_t)> ownPort_;
};

}  // namespace nerovik::desktop
