#pragma once
// The resolver of an IP-stack tunnel adapter with "remote-dns-resolve" and "dns": its name
// servers are reached through the adapter itself, hence through the tunnel.
#include <memory>
#include <vector>

#include "constant/adapters.h"
#include "dns/config/nameserver.h"
#include "dns/resolver.h"

namespace tarsel::adapter::outbound {

std::shared_ptr<dns::Resolvers> ResolverThrough(
    std::vector<dns::NameServer> servers, const std::shared_ptr<constant::ProxyAdapter>& adapter);

}  // namespace tarsel::adapter::outbound
