#pragma once
// A clock that stands where the test puts it, shaped like `Real` (its duration and whether it
// is steady), for code that takes its clock as a template parameter.
#include <chrono>

namespace tarsel::common::utils::testing {

template <class Real>
struct FakeClock {
  using duration = typename Real::duration;
  using rep = typename duration::rep;
  using period = typename duration::period;
  using time_point = std::chrono::time_point<FakeClock, duration>;
  static constexpr bool is_steady = Real::is_steady;

  static inline time_point current{};
  static time_point now() { return current; }
  // Puts the clock at `since_epoch`.
  static void Set(duration since_epoch) { current = time_point(since_epoch); }
};

}  // namespace tarsel::common::utils::testing
