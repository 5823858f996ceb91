#pragma once
// DNSDialer: how the engine's DNS clients reach their upstream servers. A request becomes an
// Inner connection record and goes through a fixed adapter, a named proxy or group, the rule
// walk ("RULES"), or a direct dial that a name which is no proxy binds to that network
// interface. Proxied connections are listed in the connection table without counting into the
// traffic totals. Requests do not pass the tunnel's status gate.
//
// Every upstream client of package dns makes one for itself, so dns depends on the tunnel and
// the tunnel must not depend on dns.
#include <memory>
#include <string>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "component/resolver/resolver.h"
#include "constant/adapters.h"

namespace tarsel::tunnel {

class Tunnel;

class DNSDialer {
 public:
  // `r` resolves the server's name and serves direct dials (may be null); `proxy_adapter` may
  // be null; `proxy_name` is "", "RULES", a proxy or group name, or an interface name.
  DNSDialer(std::shared_ptr<component::resolver::Resolver> r,
            std::shared_ptr<constant::ProxyAdapter> proxy_adapter, std::string proxy_name,
            std::shared_ptr<Tunnel> tunnel);

  // A stream to "host:port"; any network without "tcp" in it is carried over UDP.
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialContext(context::ContextPtr ctx,
                                                                          std::string network,
                                                                          std::string address);
  // A packet connection for "host:port".
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket(
      context::ContextPtr ctx, std::string network, std::string address);

 private:
  struct Way;
  common::net::conn::Task<Result<Way>> chooseWay(std::shared_ptr<constant::Metadata> metadata);
  // Makes `metadata` (its network set) the inner record for `address`, resolves a UDP
  // destination and chooses the way.
  common::net::conn::Task<Result<Way>> innerWay(std::shared_ptr<constant::Metadata> metadata,
                                                const std::string& address);
  common::net::conn::Task<Error> resolve(constant::Metadata& metadata);
  // A packet connection through the chosen proxy, logged and counted as the tunnel's are.
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> listenThroughAdapter(
      context::ContextPtr ctx, std::shared_ptr<constant::Metadata> metadata, Way way);

  const std::shared_ptr<component::resolver::Resolver> r_;
  const std::shared_ptr<constant::ProxyAdapter> proxyAdapter_;
  const std::string proxyName_;
  const std::shared_ptr<Tunnel> tunnel_;
};

// A dialer over the process's tunnel.
std::shared_ptr<DNSDialer> NewDNSDialer(std::shared_ptr<component::resolver::Resolver> r,
                                        std::shared_ptr<constant::ProxyAdapter> proxy_adapter,
                                        std::string proxy_name);

}  // namespace tarsel::tunnel
