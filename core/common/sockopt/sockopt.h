#pragma once
// Socket options set on a socket of an engine connection.
#include <boost/asio/basic_socket.hpp>
#include <boost/system/error_code.hpp>

#include "common/errors/errors.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::common::sockopt {

// Lets a listener bind a port that another socket also uses (SO_REUSEADDR = 1).
template <class Protocol, class Executor>
Error RawConnReuseaddr(boost::asio::basic_socket<Protocol, Executor>& socket) {
  boost::system::error_code ec;
  socket.set_option(boost::asio::socket_base::reuse_address(true), ec);
  return net::conn::FromErrorCode(ec);
}

// Accepts a routing mark and applies none: the desktop build routes by interface instead.
template <class Protocol, class Executor>
Error RawConnMark(boost::asio::basic_socket<Protocol, Executor>& /*socket*/, int /*mark*/) {
  return {};
}

// Address reuse on the UDP socket under `pc`; a connection with no UDP socket inside is left
// alone and the result is empty.
Error UDPReuseaddr(net::conn::PacketConn& pc);

}  // namespace tarsel::common::sockopt
