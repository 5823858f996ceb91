#pragma once
// The best, second and third best samples seen within a window of rounds: a running maximum
// that forgets old peaks without keeping every sample.
#include <array>
#include <cstdint>

namespace tarsel::congestion {

// `Compare`(a, b) is > 0, 0 or < 0 as a is better than, as good as or worse than b.
template <typename Sample, typename Compare>
class WindowedFilter {
 public:
  // What marks a filter that has never been fed: a zero best sample, or a zero best time.
  enum class Unset { kZeroSample, kZeroTime };

  WindowedFilter(int64_t window_length, Unset unset) : window_(window_length), unset_(unset) {}

  void Update(const Sample& sample, uint64_t time) {
    auto& [best, second, third] = estimates_;
    const bool never_set =
        unset_ == Unset::kZeroSample ? Compare{}(best.sample, Sample{}) == 0 : best.time == 0;
    if (never_set || Compare{}(sample, best.sample) >= 0 || Age(third, time) > window_) {
      Reset(sample, time);
      return;
    }
    if (Compare{}(sample, second.sample) >= 0) {
      second = third = {sample, time};
    } else if (Compare{}(sample, third.sample) >= 0) {
      third = {sample, time};
    }
    if (Age(best, time) > window_) {
      best = second;
      second = third;
      third = {sample, time};
      if (Age(best, time) > window_) {
        best = second;
        second = third;
      }
      return;
    }
    if (Compare{}(second.sample, best.sample) == 0 && Age(second, time) > (window_ >> 2)) {
      second = third = {sample, time};
      return;
    }
    if (Compare{}(third.sample, second.sample) == 0 && Age(third, time) > (window_ >> 1)) {
      third = {sample, time};
    }
  }

  void Reset(const Sample& sample, uint64_t time) { estimates_.fill({sample, time}); }
  void Clear() { estimates_.fill({}); }
  const Sample& GetBest() const { return estimates_[0].sample; }
  const Sample& GetSecondBest() const { return estimates_[1].sample; }
  const Sample& GetThirdBest() const { return estimates_[2].sample; }

 private:
  struct Entry {
    Sample sample{};
    uint64_t time = 0;
  };
  static int64_t Age(const Entry& e, uint64_t now) { return static_cast<int64_t>(now - e.time); }

  int64_t window_;
  Unset unset_;
  std::array<Entry, 3> estimates_{};
};

struct MaxBandwidth {
  int operator()(uint64_t a, uint64_t b) const { return a > b ? 1 : (a == b ? 0 : -1); }
};

}  // namespace tarsel::congestion
