#pragma once
// The HTTP transports the XHTTP client sends its requests through: HTTP/2 with prior
// knowledge on each dialled connection or HTTP/3 on a QUIC connection (one connection carries
// every request of a tunnel), or HTTP/1.1 with one connection per request. The ALPN list
// chooses.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/http2/fields.h"
#include "transport/quic/quic_conn.h"
#include "transport/xhttp/request.h"

namespace tarsel::transport::xhttp {

struct ResponseHead {
  int status = 0;
  // "404 Not Found"
  std::string status_text;
  // Names in lower case.
  component::http2::Fields fields;
};

// One request in flight: its body going out, its response coming in.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // Streamed bodies only.
  virtual common::net::conn::Task<common::net::conn::IoResult> WriteBody(
      std::span<const uint8_t> p) = 0;
  virtual common::net::conn::Task<Error> CloseBody() = 0;
  virtual common::net::conn::Task<Result<ResponseHead>> Response() = 0;
  virtual common::net::conn::Task<common::net::conn::IoResult> ReadBody(std::span<uint8_t> p) = 0;
  // The response's trailer fields (names in lower case) once its body ended; empty before or
  // without any.
  virtual component::http2::Fields Trailers() { return {}; }
  // Abandons the request in both directions; may be called at any time.
  virtual void Cancel() = 0;
  virtual common::net::conn::Addr LocalAddr() = 0;
  virtual common::net::conn::Addr RemoteAddr() = 0;
};
using ExchangePtr = std::shared_ptr<Exchange>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends the request head (and a body given as bytes) on a connection; returns once the
  // connection was obtained and the head went out.
  virtual common::net::conn::Task<Result<ExchangePtr>> Open(Request req) = 0;
  // Closes every connection; requests on them fail.
  virtual void Close() = 0;
  // Closes the connections no request uses now; the transport stays usable and dials anew.
  virtual void CloseIdleConnections() {}
};
using HttpTransportPtr = std::shared_ptr<HttpTransport>;

// Connects to the server (TCP through the proxy's dialer).
using DialRawFunc = std::function<common::net::conn::Task<Result<common::net::conn::ConnPtr>>()>;
// Runs the proxy's TLS layer on the connection (or returns it unchanged without TLS); with
// the flag set TLS offers "h2" alone.
using WrapTLSFunc = std::function<common::net::conn::Task<Result<common::net::conn::ConnPtr>>(
    common::net::conn::ConnPtr, bool h2)>;
// Opens the QUIC connection of HTTP/3 (TLS with ALPN "h3") with the transport's QUIC
// settings; its checks fail with the texts the proxy defines.
using DialQUICFunc = std::function<common::net::conn::Task<Result<std::shared_ptr<quic::QuicConn>>>(
    quic::ConnectionConfig)>;

// The application protocol a wrapped connection negotiated ("h2", "http/1.1"; "" for none).
using ProtocolOfFunc = std::function<std::string(common::net::conn::Conn&)>;

// Over TLS offering "h2" and "http/1.1" (`wrap` offers both): the protocol the server chose on
// the first connection decides between HTTP/2 and HTTP/1.1 for the transport, and that
// connection carries the first request.
HttpTransportPtr NewNegotiatingTransport(DialRawFunc dial, WrapTLSFunc wrap,
                                         ProtocolOfFunc protocol_of, int keep_alive_secs);

// ("h3"): HTTP/3; ("http/1.1"): HTTP/1.1; anything else: HTTP/2. `keep_alive_secs` 0 means
// the default (45 s of silence before an HTTP/2 ping, 10 s for QUIC's), negative none.
HttpTransportPtr NewTransport(DialRawFunc dial, WrapTLSFunc wrap, DialQUICFunc dial_quic,
                              const std::vector<std::string>& alpn, int keep_alive_secs);

}  // namespace tarsel::transport::xhttp
