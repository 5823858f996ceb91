/*
 * Routes dials and packet sockets through an outbound adapter. The by-name dialer looks its proxy
 * up in the tunnel's map at each call, checks the dialer-proxy chain for a loop and hands over to
 * a short-lived adapter dialer, so a changed configuration takes effect without rebuilding
 * anything. The adapter dialer fills fresh metadata per call and asks for a stream or a packet
 * socket depending on the network name. A third dialer wraps another one and runs its calls
 * through a slow-down object.
 */
#include "component/proxydialer/proxydialer.h"

#include <algorithm>
#include <set>
#include <typeinfo>

#include "common/net/wrappers.h"

namespace tarsel::component::proxydialer {

namespace conn = common::net::conn;

namespace {

// Returns a new object per call because the dial paths go on to write the network and destination
// into it.
std::shared_ptr<constant::Metadata> InnerMetadata() {
  auto m = std::make_shared<constant::Metadata>();
  m->Type = constant::INNER;
  return m;
}

// The adapter is taken by reference, so the caller has to keep it alive until the task completes;
// ListenPacket does that by awaiting the task.
conn::Task<Result<conn::PacketConnPtr>> ListenPacketOf(constant::ProxyAdapter& proxy,
                                                       ContextPtr ctx,
                                                       std::shared_ptr<constant::Metadata> m) {
  m->NetWork = constant::UDP;
  auto pc = co_await proxy.ListenPacketContext(ctx, m);
  if (!pc) co_return pc.error();
  co_return conn::PacketConnPtr(*pc);
}

}  // namespace

conn::Task<Result<conn::ConnPtr>> ProxyDialer::DialContext(ContextPtr ctx, std::string network,
                                                           std::string address) {
  auto m = InnerMetadata();
  if (Error err = m->SetRemoteAddress(address)) co_return err;
  // Any name containing "udp", such as "udp4", takes the packet path below; the rest are dialled
  // as streams.
  if (network.find("udp") == std::string::npos) {
    auto c = co_await proxy_->DialContext(ctx, m);
    if (!c) co_return c.error();
    co_return conn::ConnPtr(*c);
  }
  m->NetWork = constant::UDP;
  auto pc = co_await proxy_->ListenPacketContext(ctx, m);
  if (!pc) co_return pc.error();
  // The bind at the end needs a concrete address, so with no destination IP the new socket is
  // asked to resolve one into the metadata. Failures from here on close the socket before
  // returning, since the caller gets no handle to it.
  if (!m->DstIP) {
    if (Error err = co_await (*pc)->ResolveUDP(ctx, m)) {
      (*pc)->Close();
      co_return err;
    }
  }
  auto udp = m->UDPAddr();
  if (!udp) {
    (*pc)->Close();
    co_return Error::New("no destination address");
  }
  // Ties the packet socket to one peer, which lets it be returned as an ordinary connection.
  co_return common::net::NewBindPacketConn(*pc, conn::Addr::Udp(udp->address(), udp->port()));
}

conn::Task<Result<conn::PacketConnPtr>> ProxyDialer::ListenPacket(ContextPtr ctx,
                                                                  std::string network, std::string,
                                                                  Addr remote) {
  // The name has to start with "udp" here: "udp6" passes, "tcp" is refused before the adapter is
  // touched.
  if (network.rfind("udp", 0) != 0) {
    co_return Error::New("proxyDialer only support udp network, but got: " + network);
  }
  auto m = InnerMetadata();
  // The destination comes from remote alone, as the address argument is ignored. Without an IP in
  // remote it stays unset.
  if (remote.IsIP()) {
    m->DstIP = constant::Unmap(remote.IP());
    m->DstPort = remote.Port();
  }
  co_return co_await ListenPacketOf(*proxy_, ctx, m);
}

// Follows names until one is empty, unknown or already seen. If A dials via B, B via C and C via
// A, the second A ends the walk with "A -> B -> C -> A". The set detects the repeat; the vector
// keeps the order for the message.
Error CheckDialerProxyChain(
    const std::string& first,
    const std::map<std::string, std::shared_ptr<constant::Proxy>>& proxies) {
  std::vector<std::string> chain;
  std::set<std::string> seen;
  std::string name = first;
  constant::Metadata probe;
  while (!name.empty()) {
    if (!seen.insert(name).second) {
      chain.push_back(name);
      std::string text;
      for (const auto& n : chain)
        text += (text.empty() ? "" : " -> ") + n;
      return Error::New("dialer-proxy loops back on itself: " + text);
    }
    chain.push_back(name);
    auto it = proxies.find(name);
    // An unknown name ends the chain without an error, as it cannot lead back. Lookup reports a
    // missing first name itself before it calls here.
    if (it == proxies.end()) return {};
    std::shared_ptr<constant::ProxyAdapter> adapter = it->second;
    // A group hands the dial to its current choice; follow it.
    for (int depth = 0; depth < 32 && adapter; ++depth) {
      // A null result means the adapter hands over to nothing further, and its own setting
      // supplies the next name. The depth bound ends the walk when groups contain one another.
      auto next = adapter->Unwrap(probe, false);
      if (!next) break;
      adapter = next;
    }
    name = adapter ? adapter->ProxyInfo().DialerProxy : "";
  }
  return {};
}

Result<std::shared_ptr<constant::ProxyAdapter>> ByNameProxyDialer::Lookup() {
  // The constructor accepts the general tunnel interface, while the proxy map belongs to the
  // derived one, so the type is tested at each call. A null tunnel_ fails the cast as well and is
  // reported as "<nil>".
  auto* tunnel = dynamic_cast<Tunnel*>(tunnel_.get());
  if (tunnel == nullptr) {
    std::string type = "<nil>";
    if (tunnel_) {
      const auto& held = *tunnel_;
      type = typeid(held).name();
    }
    return Error::New("tunnel is invalid, must be proxydialer.Tunnel, but got: " + type);
  }
  // The map is returned by value, so the search and the chain check see the same snapshot.
  auto proxies = tunnel->Proxies();
  auto it = proxies.find(proxy_name_);
  if (it == proxies.end()) return Error::New("proxyName[" + proxy_name_ + "] not found");
  if (Error err = CheckDialerProxyChain(proxy_name_, proxies)) return err;
  return std::shared_ptr<constant::ProxyAdapter>(it->second);
}

conn::Task<Result<conn::ConnPtr>> ByNameProxyDialer::DialContext(ContextPtr ctx,
                                                                 std::string network,
                                                                 std::string address) {
  auto proxy = Lookup();
  if (!proxy) co_return proxy.error();
  // This dialer lives in the coroutine frame until the inner dial completes and shares ownership
  // of the proxy, which therefore survives its removal from the configuration meanwhile.
  ProxyDialer d(*proxy, true);
  co_return co_await d.DialContext(ctx, network, address);
}

conn::Task<Result<conn::PacketConnPtr>> ByNameProxyDialer::ListenPacket(ContextPtr ctx,
                                                                        std::string network,
                                                                        std::string address,
                                                                        Addr remote) {
  auto proxy = Lookup();
  if (!proxy) co_return proxy.error();
  ProxyDialer d(*proxy, true);
  co_return co_await d.ListenPacket(ctx, network, address, remote);
}

conn::Task<Result<conn::ConnPtr>> SlowDownDialer::DialContext(ContextPtr ctx, std::string network,
                                                              std::string address) {
  // The local copy keeps the dialer alive while the coroutine runs. The lambda may capture by
  // reference because Do is awaited before the frame ends, and each call of it starts a new dial
  // with the same arguments.
  auto dialer = dialer_;
  co_return co_await slowdown_->Do([&]() { return dialer->DialContext(ctx, network, address); });
}

conn::Task<Result<conn::PacketConnPtr>> SlowDownDialer::ListenPacket(ContextPtr ctx,
                                                                     std::string network,
                                                                     std::string address,
                                                                     Addr remote) {
  auto dialer = dialer_;
  co_return co_await slowdown_->Do(
      [&]() { return dialer->ListenPacket(ctx, network, address, remote); });
}

std::shared_ptr<constant::Dialer> New(std::shared_ptr<constant::ProxyAdapter> proxy,
                                      bool statistic) {
  return std::make_shared<ProxyDialer>(std::move(proxy), statistic);
}

// The name is not checked here; an unknown proxy or unsuitable tunnel shows up as an error from
// the dial.
std::shared_ptr<constant::Dialer> NewByName(std::string proxyName,
                                            std::shared_ptr<constant::Tunnel> tunnel) {
  return std::make_shared<ByNameProxyDialer>(std::move(proxyName), std::move(tunnel));
}

}  // namespace tarsel::component::proxydialer
