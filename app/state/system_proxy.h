#pragma once

#include <qcoro/qcorotask.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/serial_chain.h"

namespace nerovik::state {

// The operating system's proxy setting. The desktop layer provides the real one.
class SystemProxyBackend {
 public:
  virtual ~SystemProxyBackend() = default;
  // Points the system proxy at `port` on this computer, except for `bypass`.
  virtual QCoro::Task<std::optional<bool>> startProxy(std::int64_t port,
                                                      std::vector<std::string> bypass) = 0;
  virtual QCoro::Task<std::optional<bool>> stopProxy() = 0;
  // Whether the system proxy is on and points at `port` on this computer (127.0.0.1 or
  // localhost); none when the setting cannot be read.
  virtual QCoro::Task<std::optional<bool>> ownProxySet(std::int64_t port) = 0;
};

// Turns the system proxy on and off strictly one request after another, in the order asked, so
// a quick on-off-on leaves the state of the last request. A failing request fails its own
// caller only. A stop turns off only a proxy that is still this app's: on, pointing here, at the
// port this app set (or, before it set one in this run, the current mixed port). Another
// program may have changed the setting meanwhile; that setting is left alone. A setting that
// cannot be read is turned off only when this run set the proxy.
class SystemProxy {
 public:
  explicit SystemProxy(SystemProxyBackend& backend) : backend_(backend) {}
  SystemProxy(const SystemProxy&) = delete;
  SystemProxy& operator=(const SystemProxy&) = delete;

  QCoro::Task<std::optional<bool>> start(std::int64_t port, std::vector<std::string> bypass);
  QCoro::Task<std::optional<bool>> stop();

  // The mixed port of the current configuration: the port a proxy left by an earlier run points
  // at, when it is this app's.
  void setMixedPort(std::int64_t port) { mixedPort_ = port; }

  bool startedByThisApp() const { return startedByThisApp_; }
  // No request is waiting or running.
  bool idle() const { return queue_.idle(); }

 private:
  QCoro::Task<std::optional<bool>> runStart(std::int64_t port, std::vector<std::string> bypass);
  QCoro::Task<std::optional<bool>> runStop();

  SystemProxyBackend& backend_;
  runtime::SerialChain queue_;
  bool startedByThisApp_ = false;
  std::int64_t startedPort_ = 0;
  std::int64_t mixedPort_ = 0;
};

}  // namespace nerovik::state
