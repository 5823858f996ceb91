#pragma once
// Dialers that go through an outbound adapter instead of the network: one adapter object, or
// a proxy looked up by name in the running configuration at every call (the "dialer-proxy"
// setting). A by-name chain that leads back to a proxy already in it is refused.
#include <map>
#include <memory>
#include <string>

#include "component/slowdown/slowdown.h"
#include "constant/adapters.h"
#include "constant/tunnel.h"

namespace tarsel::component::proxydialer {

using common::net::conn::Addr;
using context::ContextPtr;

// What a by-name dialer needs of the tunnel: the current proxies by name.
class Tunnel : public constant::Tunnel {
 public:
  virtual std::map<std::string, std::shared_ptr<constant::Proxy>> Proxies() = 0;
};

class ProxyDialer final : public constant::Dialer {
 public:
  // `statistic`: register the connections with the traffic statistics (done by the tunnel's
  // tracker once it exists).
  ProxyDialer(std::shared_ptr<constant::ProxyAdapter> proxy, bool statistic)
      : proxy_(std::move(proxy)), statistic_(statistic) {}

  constant::Task<Result<common::net::conn::ConnPtr>> DialContext(ContextPtr ctx,
                                                                 std::string network,
                                                                 std::string address) override;
  constant::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket(ContextPtr ctx,
                                                                        std::string network,
                                                                        std::string address,
                                                                        Addr remote) override;

 private:
  std::shared_ptr<constant::ProxyAdapter> proxy_;
  // Not read yet: registering with the traffic statistics needs the tunnel's tracker here.
  [[maybe_unused]] bool statistic_;
};

class ByNameProxyDialer final : public constant::Dialer {
 public:
  ByNameProxyDialer(std::string proxyName, std::shared_ptr<constant::Tunnel> tunnel)
      : proxy_name_(std::move(proxyName)), tunnel_(std::move(tunnel)) {}

  constant::Task<Result<common::net::conn::ConnPtr>> DialContext(ContextPtr ctx,
                                                                 std::string network,
                                                                 std::string address) override;
  constant::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket(ContextPtr ctx,
                                                                        std::string network,
                                                                        std::string address,
                                                                        Addr remote) override;

 private:
  Result<std::shared_ptr<constant::ProxyAdapter>> Lookup();

  std::string proxy_name_;
  std::shared_ptr<constant::Tunnel> tunnel_;
};

// Every call goes through the slow-down.
class SlowDownDialer final : public constant::Dialer {
 public:
  SlowDownDialer(std::shared_ptr<constant::Dialer> dialer, std::shared_ptr<slowdown::SlowDown> s)
      : dialer_(std::move(dialer)), slowdown_(std::move(s)) {}

  constant::Task<Result<common::net::conn::ConnPtr>> DialContext(ContextPtr ctx,
                                                                 std::string network,
                                                                 std::string address) override;
  constant::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket(ContextPtr ctx,
                                                                        std::string network,
                                                                        std::string address,
                                                                        Addr remote) override;

 private:
  std::shared_ptr<constant::Dialer> dialer_;
  std::shared_ptr<slowdown::SlowDown> slowdown_;
};

std::shared_ptr<constant::Dialer> New(std::shared_ptr<constant::ProxyAdapter> proxy,
                                      bool statistic);
std::shared_ptr<constant::Dialer> NewByName(std::string proxyName,
                                            std::shared_ptr<constant::Tunnel> tunnel);

// The "dialer-proxy" chain from `first` through the proxies' settings (and the groups'
// current choices); an error when it comes back to a name already in it.
Error CheckDialerProxyChain(const std::string& first,
                            const std::map<std::string, std::shared_ptr<constant::Proxy>>& proxies);

}  // namespace tarsel::component::proxydialer
