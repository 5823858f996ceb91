#pragma once
// Internal to the converter: the Hysteria 2 port-list splitter, open for its tests.
#include <string>
#include <string_view>
#include <utility>

namespace tarsel::adapter::convert {

// A link whose port is a list ("443,1000-2000") with its first port alone, and the list; the
// link unchanged and an empty list when there is none (or the host is in brackets).
std::pair<std::string, std::string> splitHysteria2Ports(std::string_view link);

}  // namespace tarsel::adapter::convert
