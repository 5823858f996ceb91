#pragma once
// Sizes, counts and intervals written as "min-max" or as one number, each drawn uniformly
// between its bounds when used.
#include <cstdint>
#include <string>

#include "common/errors/result.h"

namespace tarsel::transport::xhttp {

struct Range {
  int64_t Min = 0;
  int64_t Max = 0;

  // Min when both bounds are equal, else a uniform draw from [Min, Max].
  int64_t Rand() const;
};

// Parses `value`, or `fallback` when `value` is blank. Fails with "invalid range: <value>" for
// a negative or reversed pair or more than two numbers, and with the integer parser's text for
// a part that is no number.
Result<Range> ParseRange(const std::string& value, const std::string& fallback);

// The general-purpose random source (not for secrets): uniform in [0, n) for n > 0, and a real
// number in [0, 1). Safe for concurrent use.
int64_t RandInt63n(int64_t n);
double RandFloat64();

}  // namespace tarsel::transport::xhttp
