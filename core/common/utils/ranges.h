#pragma once
// Inclusive numeric ranges and range lists parsed from configuration text: ports, HTTP status
// codes, DSCP values, user ids ("80, 443,1000-2000", "*").
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::common::utils {

template <class T>
concept RangeValue = std::same_as<T, uint8_t> || std::same_as<T, uint16_t> ||
    std::same_as<T, uint32_t> || std::same_as<T, uint64_t>;

// The shared cause of the too-many-ranges error ("intRanges error").
extern const Error ErrIntRanges;

// Most ranges one text may hold.
inline constexpr size_t kMaxRanges = 28;

template <RangeValue T>
class Range {
 public:
  constexpr Range() = default;
  constexpr Range(T a, T b) : start_(std::min(a, b)), end_(std::max(a, b)) {}

  constexpr T Start() const { return start_; }
  constexpr T End() const { return end_; }
  constexpr bool Contains(T v) const { return start_ <= v && v <= end_; }
  // "443" for a single value, else "1000-2000".
  std::string String() const {
    if (start_ == end_) return std::to_string(start_);
    return std::to_string(start_) + "-" + std::to_string(end_);
  }

  friend constexpr bool operator==(const Range&, const Range&) = default;

 private:
  T start_ = 0;
  T end_ = 0;
};

template <RangeValue T>
constexpr Range<T> NewRange(T a, T b) {
  return Range<T>(a, b);
}

// Ranges in the order written; the empty list matches any value.
template <RangeValue T>
class IntRanges {
 public:
  IntRanges() = default;
  explicit IntRanges(std::vector<utils::Range<T>> ranges) : ranges_(std::move(ranges)) {}

  const std::vector<utils::Range<T>>& ranges() const { return ranges_; }
  bool empty() const { return ranges_.empty(); }

  bool Check(T v) const {
    if (ranges_.empty()) return true;
    return std::any_of(ranges_.begin(), ranges_.end(),
                       [v](const utils::Range<T>& r) { return r.Contains(v); });
  }

  // Calls `visit` for every value of every range in order; stops when it returns false.
  void Range(const std::function<bool(T)>& visit) const {
    for (const auto& r : ranges_) {
      for (T v = r.Start();; ++v) {
        if (!visit(v)) return;
        if (v == r.End()) break;  // no wrap-around past the type's maximum
      }
    }
  }

  // "*" for the empty list, else the ranges joined with "/".
  std::string String() const {
    if (ranges_.empty()) return "*";
    std::string out;
    for (size_t i = 0; i < ranges_.size(); ++i) {
      if (i) out += '/';
      out += ranges_[i].String();
    }
    return out;
  }

  friend bool operator==(const IntRanges&, const IntRanges&) = default;

 private:
  std::vector<utils::Range<T>> ranges_;
};

namespace ranges_detail {
// One range of at most `max` ("443", "1000-2000", "[1-5]"); an empty text is 0-0.
Result<std::pair<uint64_t, uint64_t>> ParseRange(std::string_view text, uint64_t max);
// The pieces of a list text, or the too-many-ranges error; empty for "" and "*".
Result<std::vector<std::string>> SplitRanges(std::string_view text);
}  // namespace ranges_detail

// Parses one range. A leading sign, more than one "-", or a number that does not fit T fail
// with "invalid range: %s".
template <RangeValue T>
Result<Range<T>> NewUnsignedRange(std::string_view text) {
  auto bounds = ranges_detail::ParseRange(text, std::numeric_limits<T>::max());
  if (!bounds) return bounds.error();
  return Range<T>(static_cast<T>(bounds->first), static_cast<T>(bounds->second));
}

// Parses a list: pieces separated by "," or "/", at most 28 of them; "*" or "" is the empty
// list. Blank pieces are skipped.
template <RangeValue T>
Result<IntRanges<T>> NewUnsignedRanges(std::string_view text) {
  auto pieces = ranges_detail::SplitRanges(text);
  if (!pieces) return pieces.error();
  std::vector<Range<T>> out;
  for (const auto& piece : *pieces) {
    auto r = NewUnsignedRange<T>(piece);
    if (!r) return r.error();
    out.push_back(*r);
  }
  return IntRanges<T>(std::move(out));
}

// Each element is one range; empty elements are skipped.
template <RangeValue T>
Result<IntRanges<T>> NewUnsignedRangesFromList(const std::vector<std::string>& list) {
  std::vector<Range<T>> out;
  for (const auto& item : list) {
    if (item.empty()) continue;
    auto r = NewUnsignedRange<T>(item);
    if (!r) return r.error();
    out.push_back(*r);
  }
  return IntRanges<T>(std::move(out));
}

}  // namespace tarsel::common::utils
