#pragma once

#include <qcoro/qcorotask.h>
#include <cstdint>
#include <string>

#include "app/storage/line_delay_probe.h"

namespace nerovik::core {
class CoreApi;
}

namespace nerovik::lines {

// The core's delay test of one proxy: the JSON text of a Delay. The lines actions reach the
// core through this seam only, so tests can count and script the tests in flight.
class DelayTestApi {
 public:
  virtual ~DelayTestApi() = default;
  virtual QCoro::Task<std::string> asyncTestDelay(std::string testUrl, std::string proxyName) = 0;
};

// The real core, through CoreApi (a Delay of -1 when the core does not answer in time).
class CoreDelayTestApi final : public DelayTestApi {
 public:
  explicit CoreDelayTestApi(core::CoreApi& api) : api_(api) {}
  QCoro::Task<std::string> asyncTestDelay(std::string testUrl, std::string proxyName) override;

 private:
  core::CoreApi& api_;
};

inline constexpr std::int64_t kNoDelayValue = -1;
inline constexpr std::int64_t kDelayTestFailed = -2;

// One measurement: the delay in milliseconds; -1 when the core gave no value or 0 (a negative
// value from the core passes unchanged); -2 when the request or its answer failed. Never throws.
QCoro::Task<std::int64_t> probeDelay(DelayTestApi& api, std::string name, std::string url);

// The one-line delay test's probe over the same measurement.
class CoreDelayProbe final : public storage::DelayProbe {
 public:
  explicit CoreDelayProbe(DelayTestApi& api) : api_(api) {}
  QCoro::Task<std::int64_t> probeDelay(std::string name, std::string url) override;

 private:
  DelayTestApi& api_;
};

}  // namespace nerovik::lines
