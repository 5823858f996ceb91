#pragma once

#include <QString>

namespace nerovik::panel {

// -1, 0 or 1. A leading "v" and anything from the first "+" or "-" are ignored, parts that are
// not numbers count as 0 and missing parts as 0: v1.2 equals 1.2.0, 1.10 is above 1.9.
int compareVersions(const QString& a, const QString& b);

// The same subscription reached through another base: equal texts, or two URLs with a scheme
// whose non-empty paths and whose queries are equal (scheme, host and port not compared).
bool isSameUrlIgnoringHost(const QString& a, const QString& b);

}  // namespace nerovik::panel
