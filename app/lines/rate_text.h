#pragma once

#include <optional>
#include <string>

namespace nerovik::lines {

// A line's rate multiplier as shown: the panel's rate for the line when it has one, else the
// first multiplier written in the name ("2x", "×1.5", "0.5倍"); none without either. A whole
// number gets one decimal, any other two: 2.0x, 1.50x, 0.50x.
std::optional<std::string> rateText(const std::string& lineName,
                                    std::optional<double> serverRate = std::nullopt);

}  // namespace nerovik::lines
