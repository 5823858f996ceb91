#pragma once
// The socket layer's dialer: opens one socket, runs its control hooks on it, binds the local
// address and connects. The engine's dialer prepares one per address (keep-alive, Multipath
// TCP, interface binding) before it connects.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/context_fwd.h"

namespace tarsel::component::dialer {

using boost::asio::ip::address;
using common::net::conn::ConnPtr;
using common::net::conn::Task;

// Runs on a new socket before it is bound and connected: the network, the address text the
// socket is for ("ip:port"), and the raw socket.
using Control =
    std::function<Error(const std::string& network, const std::string& address, intptr_t socket)>;

struct SystemDialer {
  std::optional<address> localIP;
  uint16_t localPort = 0;
  bool hasLocalAddr = false;
  std::vector<Control> controls;
  bool keepAlive = true;  // apply the process-wide keep-alive settings
  bool mpTcp = false;
  // Sets TCP_FASTOPEN_CONNECT-style options; used by the Fast Open dial only.
  bool fastOpen = false;

  // Runs every control hook in order; the first error stops the chain.
  Error RunControls(const std::string& network, const std::string& address, intptr_t socket) const;
  // Opens, prepares and connects one TCP socket ("tcp", "tcp4", "tcp6").
  Task<Result<std::shared_ptr<boost::asio::ip::tcp::socket>>> OpenTcp(
      const std::string& network, const boost::asio::ip::tcp::endpoint& target) const;
  // Connects a stream to "ip:port" of a TCP or UDP network. A TCP connect still running when
  // `ctx` ends is stopped and fails with "dial <network> <ip:port>: <the context's error>".
  Task<Result<ConnPtr>> Dial(context::ContextPtr ctx, std::string network, address ip,
                             uint16_t port) const;
};

}  // namespace tarsel::component::dialer
