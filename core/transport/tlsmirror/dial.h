#pragma once
// The client end of TLSMirror: a real TLS session with the camouflage site behind the server,
// run on one end of an in-memory pipe, and a mirror relay between the pipe's other end and the
// network, into which the hidden connection inserts its records.
#include <functional>
#include <string>

#include "constant/context_fwd.h"
#include "transport/tlsmirror/hidden_conn.h"

namespace tarsel::transport::tlsmirror {

// The real TLS session with the site, once its handshake is through, and the application
// protocol it agreed on ("" when none).
struct CarrierSession {
  conn::ConnPtr conn;
  std::string alpn;
};

// The stream TLS layer's client handshake on a stream (the camouflage session); the TLS
// stream owns the stream it ran on.
using CarrierHandshake =
    std::function<conn::Task<Result<CarrierSession>>(context::ContextPtr, conn::ConnPtr)>;

// Turns `c`, an established stream to a TLSMirror server, into a hidden connection, which owns
// `c` on success. `ctx` bounds the handshake, the wait for the plan's ready step and the
// enrollment. A handshake failure is "tlsmirror: carrier handshake failed: " and its reason.
// After the handshake the real session carries the plan's requests, or is read and discarded
// until it ends, so that it keeps flowing; a plan step that fails leaves it drained likewise.
conn::Task<Result<std::shared_ptr<HiddenConn>>> Dial(context::ContextPtr ctx, conn::ConnPtr c,
                                                     Config config, CarrierHandshake handshake);

}  // namespace tarsel::transport::tlsmirror
