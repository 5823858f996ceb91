#pragma once
// The two addresses of a stream carried over HTTP (the client's and the local one), and
// releasing an HTTP transport.
#include <functional>
#include <memory>
#include <string_view>

#include "common/cancel/context.h"
#include "common/net/conn/addr.h"
#include "common/net/conn/conn.h"

namespace tarsel::component::httputils {

class NetAddr {
 public:
  common::net::conn::Addr RemoteAddr() const { return remoteAddr; }
  common::net::conn::Addr LocalAddr() const { return localAddr; }

  common::net::conn::Addr remoteAddr;
  common::net::conn::Addr localAddr;
};

// Fills `addr` from an HTTP server's view of a request: the client's "host:port" text (an
// IPv4-mapped address becomes IPv4; a text that cannot be parsed leaves remoteAddr as it
// was) and the local address of the connection it came on (null leaves localAddr alone).
void SetAddrFromRequest(NetAddr& addr, std::string_view remote_text,
                        const common::net::conn::Addr& local);

// A request context with an HTTP client trace: the HTTP client that sends a request made with
// it calls GotConn with the connection it got for the request (a new or a reused one).
struct ClientTraceContext {
  common::cancel::ContextPtr ctx;  // the request's cancellation and deadline
  std::function<void(common::net::conn::Conn& c)> GotConn;
};

// A stream carried inside HTTP reports the addresses of the HTTP connection below it: the
// trace sets addr's localAddr and remoteAddr from the connection the client got. The context
// ends with `parent` (the trace adds no ending of its own, so it is the parent itself). `addr`
// is shared because the trace may run after the caller has moved on.
ClientTraceContext NewAddrContext(std::shared_ptr<NetAddr> addr, common::cancel::ContextPtr parent);

// What an HTTP transport may offer for being released.
class IdleConnectionsCloser {
 public:
  virtual ~IdleConnectionsCloser() = default;
  virtual void CloseIdleConnections() = 0;
};
class Http2ConnectionsCloser {
 public:
  virtual ~Http2ConnectionsCloser() = default;
  virtual void CloseHttp2Connections() = 0;
};
class TransportCloser {
 public:
  virtual ~TransportCloser() = default;
  virtual void Close() = 0;
};

// Calls, in this order, whichever of the three the transport offers.
template <class Transport>
void CloseTransport(Transport& t) {
  if (auto* c = dynamic_cast<IdleConnectionsCloser*>(&t)) c->CloseIdleConnections();
  if (auto* c = dynamic_cast<Http2ConnectionsCloser*>(&t)) c->CloseHttp2Connections();
  if (auto* c = dynamic_cast<TransportCloser*>(&t)) c->Close();
}

}  // namespace tarsel::component::httputils
