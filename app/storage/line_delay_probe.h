#pragma once

#include <qcoro/qcorotask.h>
#include <cstdint>
#include <optional>
#include <string>

#include "app/storage/delay_cache.h"

namespace nerovik::storage {

// One delay test of a line through the core; the lines screen supplies it.
class DelayProbe {
 public:
  virtual ~DelayProbe() = default;
  // The delay in milliseconds; -1 when the test gave no value, -2 when it failed.
  virtual QCoro::Task<std::int64_t> probeDelay(std::string name, std::string url) = 0;
};

// The line to test and the URL to test it with (the group's own URL, else the configured one).
struct DelayTestTarget {
  std::string name;
  std::string url;
};

// The delay test of one line the user picked: shows it as under test (delay 0), probes up to
// twice (a second probe only after a positive first one, and kept only when it is positive
// and smaller), then records and caches the result and refreshes sorted line lists. Nothing
// happens without a target.
QCoro::Task<void> testDelay(std::optional<DelayTestTarget> target, DelayProbe& probe,
                            DelayState& state, DelayCache& cache);

}  // namespace nerovik::storage
