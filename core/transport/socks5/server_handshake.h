#pragma once
// The SOCKS5 server's opening, as the SOCKS and mixed listeners run it on each connection.
#include <cstdint>
#include <functional>
#include <string>

#include "common/net/conn/conn.h"
#include "component/auth/auth.h"
#include "transport/socks5/addr.h"
#include "transport/socks5/client_handshake.h"

namespace tarsel::transport::socks5 {

struct ServerHandshakeResult {
  Addr target;
  uint8_t command = 0;
  std::string user;
  Error err;
};

// Without an authenticator no password is asked, except from a client that offers only the
// password method: it is let through with any non-empty pair. CONNECT and UDP ASSOCIATE get
// a success reply carrying the connection's local address before anything is dialled; other
// commands get no reply and the error "SOCKS error: 7". A greeting or a request whose
// version byte is not 5 gets no further reply and the error "SOCKS version error".
// `before_reply` runs with the accepted command just before the success reply is written: a
// client may act on the reply at once (send its first datagram), so what the reply grants
// must be in force by then.
common::net::conn::Task<ServerHandshakeResult> ServerHandshake(
    common::net::conn::Conn& c, component::auth::AuthenticatorPtr authenticator,
    std::function<void(uint8_t command)> before_reply = {});

}  // namespace tarsel::transport::socks5
