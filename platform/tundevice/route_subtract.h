#pragma once
// Routes minus excluded prefixes, for systems whose routing tables have no "throw" routes: each
// route that overlaps an excluded prefix is replaced by the parts of it that lie outside.
#include <vector>

#include "platform/tundevice/routing.h"

namespace platform::tundevice {

// Prefixes of one family; excluded prefixes of the other family are ignored. Host bits of the
// results are cleared.
std::vector<IpPrefix> SubtractPrefixes(const std::vector<IpPrefix>& routes,
                                       const std::vector<IpPrefix>& excluded);

}  // namespace platform::tundevice
