#pragma once
// One TCP stream through an adapter's dialer with the stream TLS layer on top, as the pooled
// HTTP transports (gRPC, mekya) open each of their connections.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/errors/errors.h"
#include "common/net/conn/conn.h"
#include "constant/adapters.h"
#include "context/cancel/context.h"
#include "transport/vmess/tls.h"

namespace tarsel::adapter::outbound {

struct StreamTlsDialed {
  common::net::conn::ConnPtr conn;
  // What a standard TLS client negotiated. REALITY and browser-shaped handshakes do not tell
  // it: there `negotiated` stays false.
  std::string alpn;
  bool negotiated = false;
};

// Dials `addr`, then runs the TLS handshake when `tls` is set, all within `timeout` (and within
// `parent`, when there is one). "<addr> connect error: <error>" when the TCP dial fails.
constant::Task<Result<StreamTlsDialed>> DialStreamTls(
    context::ContextPtr parent, std::shared_ptr<constant::Dialer> dialer, std::string addr,
    std::optional<transport::vmess::TLSConfig> tls, std::chrono::milliseconds timeout);

}  // namespace tarsel::adapter::outbound
