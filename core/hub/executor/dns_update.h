#pragma once
// Replaces the resolver facade's resolvers, enhancer and DNS service, and the local DNS
// server, from the "dns" section.
#include "config/dns_section.h"

namespace tarsel::hub::executor {

// `general_ipv6` is the general "ipv6" switch: fake IPv6 answers need both switches on.
void updateDNS(const config::DNS& dns, bool general_ipv6);

}  // namespace tarsel::hub::executor
