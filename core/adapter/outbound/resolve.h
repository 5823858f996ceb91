#pragma once
// Host resolution shared by the adapters: one IP by ip-version choice, a proxy server's UDP
// address, and the engine's direct-connection resolver in the form the dialer takes.
#include <memory>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/errors/result.h"
#include "component/dialer/lookup.h"
#include "component/resolver/resolver.h"
#include "constant/adapters.h"
#include "constant/dns.h"

namespace tarsel::adapter::outbound {
using constant::Task;
}

namespace tarsel::adapter::outbound {

// One IP of `host`: ipv4 and ipv6 only that family, ipv6-prefer IPv6 answers first, dual and
// ipv4-prefer IPv4 answers first. Errors pass through unchanged.
Task<Result<boost::asio::ip::address>> resolveIPWithResolver(
    std::string host, constant::DNSPrefer prefer, std::shared_ptr<component::resolver::Resolver> r);

// The UDP address of a server "host:port", resolved with the proxy-server resolver, with the
// IP4P mapping applied. `network` is not used.
Task<Result<boost::asio::ip::udp::endpoint>> resolveUDPAddr(std::string network,
                                                            std::string address,
                                                            constant::DNSPrefer prefer);

// The engine's resolver for direct connections as a dial option's resolver; it loads the
// current one at each lookup (none while DNS is off: the system resolver then answers).
component::dialer::ResolverPtr DirectHostResolver();
// `r` as a dial option's resolver (the system resolver answers while `r` is null).
component::dialer::ResolverPtr LookupThrough(std::shared_ptr<component::resolver::Resolver> r);

}  // namespace tarsel::adapter::outbound
