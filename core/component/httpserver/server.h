#pragma once
// One HTTP server per listener port: each accepted connection is routed by its first bytes to
// HTTP/2 in clear text (the client's preface, prior knowledge), to TLS (a handshake record)
// and then to HTTP/2 or HTTP/1.1 as ALPN chose, or to HTTP/1.1.
#include <functional>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/http2/handler.h"
#include "component/http2/settings.h"

namespace tarsel::component::httpserver {

// A TLS server handshake on an accepted connection (the listener's security layer): the
// decrypted stream and the protocol ALPN chose ("" when none).
struct TlsAccepted {
  common::net::conn::ConnPtr conn;
  std::string alpn;
};
using TlsAccept =
    std::function<common::net::conn::Task<Result<TlsAccepted>>(common::net::conn::ConnPtr)>;

struct ServerOptions {
  http2::Settings settings;
  // Without it, a TLS handshake is refused (the connection is closed).
  TlsAccept tls;
};

// Serves `conn` until it ends. Runs on the connection's executor.
common::net::conn::Task<void> ServeConn(common::net::conn::ConnPtr conn, http2::Handler handler,
                                        const ServerOptions& options);

}  // namespace tarsel::component::httpserver
