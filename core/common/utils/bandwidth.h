#pragma once
// Bandwidth settings such as "100 Mbps" in bytes per second.
#include <cstdint>
#include <string_view>

namespace tarsel::common::utils {

// "<digits><blanks><unit?>(B|b)ps" with unit K, M, G or T (decimal factors); "B" is bytes
// and "b" bits per second. A bare integer counts as Mbps. Anything unreadable gives 0, and so
// does a value that does not fit 64 bits.
uint64_t StringToBps(std::string_view s);

}  // namespace tarsel::common::utils
