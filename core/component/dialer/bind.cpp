/*
 * Ties sockets to a network interface in one of two ways. bindIfaceToDialer adds a control that
 * sets the interface options on the socket, while fallbackBindIfaceToDialer picks an address of
 * the interface as the dialer's local address. The control tries both IP families on each socket
 * and leaves it to DecideBindOutcome which of the two errors counts. Both ways leave some special
 * addresses alone, as judged by IsGlobalUnicast.
 */
#include "component/dialer/bind.h"

#include <boost/system/error_code.hpp>
#include <charconv>

#include "common/net/conn/errors.h"
#include "component/dialer/internal.h"
#include "component/iface/iface.h"
#include "platform/netif/interfaces.h"

namespace tarsel::component::dialer {

namespace {

using internal::SysError;
using internal::Unmap;

// "ip:port" or "[ip]:port" split; nullopt when the host is not an IP.
std::optional<address> ParseIPOfAddr(const std::string& text) {
  // The last colon, so that "[2001:db8::1]:53" splits before the port. ":53" leaves an empty host,
  // which is no IP and gives nullopt.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  return ip;
}

}  // namespace

bool IsGlobalUnicast(const address& raw) {
  address ip = Unmap(raw);
  if (ip.is_unspecified() || ip.is_loopback() || ip.is_multicast()) return false;
  if (ip.is_v4()) {
    uint32_t v = ip.to_v4().to_uint();
    if ((v & 0xffff0000u) == 0xa9fe0000u) return false;  // 169.254.0.0/16
    if (v == 0xffffffffu) return false;
  } else if (ip.to_v6().is_link_local()) {
    return false;
  }
  return true;
}

Error DecideBindOutcome(const std::string& network, const std::string& socket_addr,
                        const std::optional<address>& remote, const Error& bind6,
                        const Error& bind4) {
  if (network == "ip6" || network == "tcp6") return bind6;
  if (network == "ip4" || network == "tcp4" || network == "udp4") return bind4;
  if (network == "udp6") {
    auto own = ParseIPOfAddr(socket_addr);
    bool wildcard = !own || own->is_unspecified();
    bool remote_v4 = remote && Unmap(*remote).is_v4();
    // A wildcard IPv6 UDP socket can still carry IPv4 traffic, so with an IPv4 remote a failed
    // bind6 is forgiven if bind4 worked. When both failed, bind6 stays the wrapped error and bind4
    // is added as text.
    if (wildcard && bind6 && remote_v4) {
      if (!bind4) return {};
      return Errorf("%w (%s)", bind6, bind4.text());
    }
    return bind6;
  }
  // Other networks, plain "tcp" and "udp" among them, succeed whatever the two errors are.
  return {};
}

Control BindControl(int index, std::string name, std::optional<address> remote) {
  return [index, name = std::move(name), remote](
             const std::string& network, const std::string& addr, intptr_t socket) -> Error {
    if (auto ip = ParseIPOfAddr(addr); ip && !IsGlobalUnicast(*ip)) return {};
    Error bind6, bind4;
    if (int rc = platform::netif::BindSocketToInterface(socket, platform::netif::Family::kV6, index,
                                                        name)) {
      bind6 = Errorf("bind6: %w", SysError(rc));
    }
    if (int rc = platform::netif::BindSocketToInterface(socket, platform::netif::Family::kV4, index,
                                                        name)) {
      bind4 = Errorf("bind4: %w", SysError(rc));
    }
    return DecideBindOutcome(network, addr, remote, bind6, bind4);
  };
}

Error bindIfaceToDialer(const std::string& ifaceName, SystemDialer& dialer,
                        const std::string& /*network*/, const address& destination) {
  auto iface = iface::ResolveInterface(ifaceName);
  if (!iface) return iface.error();
  // Nothing is bound yet: the control acts once it is run on a socket. An unknown interface fails
  // here already.
  dialer.controls.push_back(BindControl((*iface)->Index, (*iface)->Name, destination));
  return {};
}

Error fallbackBindIfaceToDialer(const std::string& ifaceName, SystemDialer& dialer,
                                const std::string& network, const address& destination) {
  // Success with the dialer unchanged: a loopback destination, say, keeps whatever local address
  // was set.
  if (!IsGlobalUnicast(destination)) return {};
  uint16_t port = dialer.hasLocalAddr ? dialer.localPort : 0;
  auto local = LookupLocalAddrFromIfaceName(ifaceName, network, destination, port);
  if (!local) return local.error();
  dialer.localIP = local->ip;
  dialer.localPort = local->port;
  dialer.hasLocalAddr = true;
  return {};
}

Result<LocalAddr> LookupLocalAddrFromIfaceName(const std::string& ifaceName,
                                               const std::string& network,
                                               const std::optional<address>& destination,
                                               uint16_t port) {
  auto iface = iface::ResolveInterface(ifaceName);
  if (!iface) return iface.error();
  bool v6;
  if (network == "tcp4" || network == "udp4") {
    v6 = false;
  } else if (network == "tcp6" || network == "udp6") {
    v6 = true;
  } else {
    // The network names no family, so the destination decides; without one this picks IPv4.
    v6 = destination && Unmap(*destination).is_v6();
  }
  auto picked = v6 ? (*iface)->PickIPv6Addr(destination) : (*iface)->PickIPv4Addr(destination);
  if (!picked) return picked.error();
  // Reached by names such as "ip4", after the pick, so a failed pick reports its own error first.
  if (network.rfind("tcp", 0) != 0 && network.rfind("udp", 0) != 0) return iface::ErrAddrNotFound;
  return LocalAddr{picked->addr, port};
}

}  // namespace tarsel::component::dialer
