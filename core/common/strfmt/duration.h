#pragma once
// Durations written the way the engine's log and error texts show them: hours, minutes and
// seconds with unit letters ("1h2m3.5s", "1m30s", "1.5s"), smaller amounts in ms, µs or ns
// ("250ms", "12.5µs", "800ns"), "0s" for zero, a leading "-" for negative amounts.
#include <chrono>
#include <string>

namespace tarsel {

std::string DurationText(std::chrono::nanoseconds d);

}  // namespace tarsel
