#pragma once
// Browser header masquerade: XHTTP requests carry the headers that a current Chrome, Edge,
// Firefox, Safari or curl would send for a fetch() call, with version numbers that follow the
// calendar.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "transport/xhttp/header.h"

namespace tarsel::transport::xhttp {

using SystemTime = std::chrono::system_clock::time_point;
// A real number in [0, 1).
using UnitRandom = std::function<double()>;

// Versions on the day `now`; each release date is shifted later by a random term.
int ChromeVersion(SystemTime now, const UnitRandom& r);
int FirefoxVersion(SystemTime now, const UnitRandom& r);
// "8.<n>.0"
std::string CurlVersion(SystemTime now, const UnitRandom& r);
// "<major>.<minor>"; the year is taken in local time.
std::string SafariVersion(SystemTime now, const UnitRandom& r);

// The client-hint entries of Chromium `version` for brand "chrome" or "edge" (two entries for
// any other brand), before and after the GREASE ordering.
std::vector<std::string> getUngreasedChUa(int version, const std::string& brand);
std::string getGreasedChUa(int version, const std::string& brand);

// Keyword that leaves the user agent to the HTTP layer (no User-Agent at all).
inline constexpr const char* kHttpLayerKeyword = "golang";

// Writes the headers of `browser` for a request of `kind` ("fetch").
void applyMasqueradedHeaders(Header& header, const std::string& browser, const std::string& kind);
// Chooses the browser from the map's "User-Agent" (Chrome when it has none) and applies it.
void TryDefaultHeadersWith(Header& header, const std::string& kind);

}  // namespace tarsel::transport::xhttp
