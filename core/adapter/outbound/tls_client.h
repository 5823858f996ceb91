#pragma once
// A TLS client layer over any connection of the engine, configured by component/ca. OpenSSL
// runs over memory buffers, so the layer works on streams that are not sockets (another
// proxy's tunnel, for example).
#include <memory>

#include "adapter/outbound/proxy_adapter.h"
#include "common/net/conn/conn.h"
#include "component/ca/tls_config.h"
#include "context/cancel/context.h"

namespace tarsel::adapter::outbound {

// Runs the client handshake over `c` (closed when `ctx` ends first) and returns the secured
// stream. Handshake and certificate failures are reported as "tls: ..." errors.
Task<Result<common::net::conn::ConnPtr>> TLSClient(context::ContextPtr ctx,
                                                   common::net::conn::ConnPtr c,
                                                   component::ca::TLSConfigPtr config);

}  // namespace tarsel::adapter::outbound
