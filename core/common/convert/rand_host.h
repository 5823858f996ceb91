#pragma once
// Random host names under public content-delivery networks, for transports that need a
// plausible server name when none is configured.
#include <span>
#include <string>
#include <string_view>

namespace tarsel::common::convert {

// The built-in list: 20 suffixes of public CDNs, each starting with "." or "-".
std::span<const std::string_view> HostSuffixes();

// Three random characters, "---", two more, "-", eight more, and a random CDN suffix.
std::string RandHost();

}  // namespace tarsel::common::convert
