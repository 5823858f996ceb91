#pragma once

#include <QString>
#include <cstdint>

namespace nerovik::panel {

// A byte count (or a rate in bytes per second) as a number text and its unit.
struct ByteAmount {
  QString number;
  QString unit;  // "B", "KB", "MB", "GB" or "TB"
  bool operator==(const ByteAmount&) const = default;
};

// Steps of 1024, taken from 1000 on so that no number shows four digits: 999 is "999" B,
// 1000 is "1.0" KB, 102400 is "100" KB. One decimal below 100 (except for bytes), none above;
// past TB the number just grows.
ByteAmount formatBytes(std::int64_t bytes);

}  // namespace nerovik::panel
