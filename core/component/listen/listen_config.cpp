/*
 * Turns a network name and a text address into a bound TCP listener or UDP socket. Both
 * ListenConfig methods go through BindEndpoint, which runs PreResolve's host check, splits the
 * text into IP and port and adjusts the family, so no name lookup takes place. The fast-open and
 * multipath switches are process-wide atomics read during each Listen call, so a change reaches
 * later listeners and leaves open ones alone. Socket options are set between opening and binding.
 */
#include "component/listen/listen_config.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/errors/errors.h"
#include "common/net/conn/udp_conn.h"
#include "common/sockopt/sockopt.h"
#include "component/keepalive/keepalive.h"
#include "constant/metadata.h"

namespace tarsel::component::listen {

namespace asio = boost::asio;
namespace conn = common::net::conn;

namespace {

std::atomic<bool> tfo{false};
std::atomic<bool> mptcp{false};

#ifndef IPPROTO_MPTCP
constexpr int IPPROTO_MPTCP = 262;
#endif

Result<asio::ip::address> ParseHostIP(const std::string& host) {
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (ec) return Error::New("bad ip");
  return ip;
}

// Host and port of a pre-resolved "ip:port" text.
Result<std::pair<asio::ip::address, uint16_t>> SplitListenAddress(const std::string& address) {
  std::string host;
  std::string port;
  if (Error err = constant::SplitHostPort(address, host, port)) return err;
  asio::ip::address ip = asio::ip::address_v6::any();
  if (!host.empty()) {
    auto parsed = ParseHostIP(host);
    if (!parsed) return Errorf("invalid network address: %s", address);
    ip = *parsed;
  }
  unsigned long value = 0;
  try {
    // An empty port becomes 0, which lets the system pick a free one. stoul throws on text such as
    // "http" and on overflow, hence the catch-all.
    value = port.empty() ? 0 : std::stoul(port);
  } catch (...) {
    return Errorf("invalid port: %s", address);
  }
  // Checked before the cast, which would otherwise turn 65536 into port 0. It also stops "-1",
  // which stoul wraps to a huge value.
  if (value > 65535) return Errorf("invalid port: %s", address);
  return std::make_pair(ip, static_cast<uint16_t>(value));
}

}  // namespace

void SetTfo(bool on) {
  tfo.store(on);
}
bool Tfo() {
  return tfo.load();
}
void SetMPTCP(bool on) {
  mptcp.store(on);
}
bool MPTCP() {
  return mptcp.load();
}

Result<std::string> PreResolve(const std::string& network, const std::string& address) {
  static const std::set<std::string> kNetworks = {"tcp",  "tcp4", "tcp6", "udp", "udp4",
                                                  "udp6", "ip",   "ip4",  "ip6"};
  if (!kNetworks.count(network)) return address;
  std::string host;
  std::string port;
  // An address that does not split is passed through as it is, and in BindEndpoint
  // SplitListenAddress then reports the split error. An empty host means the wildcard address and
  // needs no check.
  if (constant::SplitHostPort(address, host, port) || host.empty()) return address;
  if (host == "localhost") {
    const bool v6 = network == "tcp6" || network == "udp6" || network == "ip6";
    return (v6 ? std::string("[::1]:") : std::string("127.0.0.1:")) + port;
  }
  if (!ParseHostIP(host)) return Errorf("invalid network address: %s", address);
  return address;
}

namespace {

// The address and port to bind for `address` on `network` (PreResolve's checks first); an
// unspecified IPv6 address is the IPv4 one on the IPv4-only network `ipv4_only`.
Result<std::pair<asio::ip::address, uint16_t>> BindEndpoint(const std::string& network,
                                                            const std::string& address,
                                                            const std::string& ipv4_only) {
  auto resolved = PreResolve(network, address);
  if (!resolved) return resolved.error();
  auto split = SplitListenAddress(*resolved);
  if (!split) return split.error();
  if (network == ipv4_only && split->first.is_v6() && split->first.to_v6().is_unspecified()) {
    split->first = asio::ip::address_v4::any();
  }
  return split;
}

}  // namespace

Result<conn::ListenerPtr> ListenConfig::Listen(conn::Executor ex, const std::string& network,
                                               const std::string& address) const {
  auto bind = BindEndpoint(network, address, "tcp4");
  if (!bind) return bind.error();
  const asio::ip::tcp::endpoint endpoint(bind->first, bind->second);
  asio::ip::tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  const int family = endpoint.protocol().family();
  int fd = -1;
  // A kernel without multipath TCP fails this call and leaves fd negative, so the branch below
  // opens an ordinary TCP socket instead of failing the listen.
  if (MPTCP()) fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_MPTCP);
  if (fd >= 0) {
    acceptor.assign(endpoint.protocol(), fd, ec);
  } else {
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return conn::FromErrorCode(ec);
  // Set before bind, so that a restarted listener can take a port whose old connections are still
  // in TIME_WAIT. The error is not looked at, and bind overwrites ec.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  // Keep-alive as the engine-wide settings stand now; every connection the socket accepts
  // takes its keep-alive options over from it. A refusal does not fail the listen: the
  // multipath sockets of older kernels refuse these options.
  (void)component::keepalive::ApplyToSocket(acceptor.native_handle());
  if (Tfo()) {
    const int queue = 256;
    ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_FASTOPEN, &queue, sizeof queue);
  }
  // The routing mark is applied to sockets only (common/sockopt); the desktop build routes by
  // interface, so a listening socket needs none.
  acceptor.bind(endpoint, ec);
  // Skipped after a failed bind, so that ec still holds the bind error for the return below.
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return conn::FromErrorCode(ec);
  return conn::ListenerPtr(std::make_shared<conn::TcpListener>(std::move(acceptor)));
}

Result<conn::PacketConnPtr> ListenConfig::ListenPacket(conn::Executor ex,
                                                       const std::string& network,
                                                       const std::string& address) const {
  auto bind = BindEndpoint(network, address, "udp4");
  if (!bind) return bind.error();
  const asio::ip::udp::endpoint endpoint(bind->first, bind->second);
  asio::ip::udp::socket socket(ex);
  boost::system::error_code ec;
  socket.open(endpoint.protocol(), ec);
  if (ec) return conn::FromErrorCode(ec);
  // 0 means no mark. A mark that cannot be set fails the whole call, unlike the fast-open option
  // in Listen, and the socket is closed as it goes out of scope.
  if (route_mark_ != 0) {
    if (Error err = common::sockopt::RawConnMark(socket, route_mark_)) return err;
  }
  socket.bind(endpoint, ec);
  if (ec) return conn::FromErrorCode(ec);
  return conn::PacketConnPtr(std::make_shared<conn::UdpConn>(std::move(socket)));
}

}  // namespace tarsel::component::listen
