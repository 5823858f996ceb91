#pragma once
// The resolver of an IP-stack tunnel adapter with "remote-dns-resolve" and "dns": its name
// servers are reached through the adapter itself, hence through the tunnel.
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/errors.h"
#include "component/resolver/resolver.h"
#include "constant/adapters.h"
#include "constant/metadata.h"
#include "dns/config/nameserver.h"
#include "dns/resolver.h"

namespace tarsel::adapter::outbound {

std::shared_ptr<dns::Resolvers> ResolverThrough(
    std::vector<dns::NameServer> servers, const std::shared_ptr<constant::ProxyAdapter>& adapter);

// The names a tunnel adapter dials: its own name servers once they are set up, the engine's
// resolver until then. Close drops them: their servers hold the adapter.
class TunnelNames {
 public:
  // Makes the own resolver from "dns" when the entry asks for one and there is none yet.
  Error SetUp(bool remote_dns_resolve, const std::vector<std::string>& dns,
              const std::shared_ptr<constant::ProxyAdapter>& adapter);
  // The address to dial: the metadata's IP, unless the own resolver is to name its host.
  constant::Task<Result<boost::asio::ip::address>> Destination(const constant::Metadata& metadata,
                                                               constant::DNSPrefer prefer);
  // Gives a UDP destination the IP that Destination would; nothing to do without a host.
  constant::Task<Error> ResolveUdp(constant::Metadata& metadata, constant::DNSPrefer prefer);
  bool Own() const { return resolver_.load() != nullptr; }
  void Drop() { resolver_.store(nullptr); }

 private:
  std::atomic<std::shared_ptr<component::resolver::Resolver>> resolver_;
};

}  // namespace tarsel::adapter::outbound
