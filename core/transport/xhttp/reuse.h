#pragma once
// ReuseManager: shares HTTP transports among the tunnels of one client within the limits of
// "reuse-settings" (concurrency, pool size, hand-outs, reuses and age), so that many tunnels ride
// one multiplexed connection instead of each paying for its own handshake.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/errors/result.h"
#include "transport/xhttp/config.h"
#include "transport/xhttp/transport.h"

namespace tarsel::transport::xhttp {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

class ReuseManager : public std::enable_shared_from_this<ReuseManager> {
 public:
  // No manager (and no error) without settings; the range errors of the settings otherwise.
  static Result<std::shared_ptr<ReuseManager>> New(const std::optional<ReuseConfig>& config,
                                                   std::function<HttpTransportPtr()> maker,
                                                   SteadyNow now = {});

  // A transport for one tunnel; its Close releases it (the first call only).
  HttpTransportPtr GetTransport();
  // Closes every transport of the pool.
  Error Close();

  struct Entry;
  // Transports in the pool now (tests).
  size_t Size();

 private:
  ReuseManager() = default;
  void CleanupLocked(std::chrono::steady_clock::time_point now);
  std::shared_ptr<Entry> PickLocked();

  int64_t max_concurrency_ = 0;
  int64_t max_connections_ = 0;
  Range c_max_reuse_times_;
  Range h_max_request_times_;
  Range h_max_reusable_secs_;
  std::function<HttpTransportPtr()> maker_;
  SteadyNow now_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace tarsel::transport::xhttp
