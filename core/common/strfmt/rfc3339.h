#pragma once
// Points in time as the controller's JSON shows them: RFC 3339 in local time with up to nine
// fractional digits, trailing zeros dropped ("2023-11-14T22:13:20.12Z").
#include <chrono>
#include <string>

namespace tarsel {

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);

// The same, but the zero time point (never updated) is "0001-01-01T00:00:00Z", the zero time the
// controller's clients expect.
std::string FormatRFC3339NanoOrZeroTime(std::chrono::system_clock::time_point t);

}  // namespace tarsel
