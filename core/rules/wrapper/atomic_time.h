#pragma once
// A point in time read and written atomically: nanoseconds since the Unix epoch in one
// 64-bit word (the years 1677 to 2262); 0, the epoch itself, stands for "never".
#include <chrono>
#include <string>
#include <string_view>

#include "common/atomic/value.h"
#include "common/errors/errors.h"

namespace tarsel::rules::wrapper {

class AtomicTime {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  TimePoint Load() const;
  void Store(TimePoint t);
  // Stores `t` and gives the previous instant.
  TimePoint Swap(TimePoint t);

  // RFC 3339 in the local zone with up to nine fraction digits, trailing zeros dropped:
  // "2024-05-01T10:00:00.5Z", "2024-05-01T12:00:00+02:00".
  std::string MarshalText() const;
  // Strict RFC 3339; on an error the stored instant stays as it was.
  Error UnmarshalText(std::string_view text);

 private:
  tarsel::common::atomic::Int64 nanos_;
};

}  // namespace tarsel::rules::wrapper
