#pragma once
// The client end of TLSMirror: a real TLS session with the camouflage site behind the server,
// run on one end of an in-memory pipe, and a mirror relay between the pipe's other end and the
// network, into which the hidden connection inserts its records.
#include <functional>

#include "constant/context_fwd.h"
#include "transport/tlsmirror/hidden_conn.h"

namespace tarsel::transport::tlsmirror {

// The stream TLS layer's client handshake on a stream (the camouflage session); gives the TLS
// stream, which owns the stream it ran on.
using CarrierHandshake =
    std::function<conn::Task<Result<conn::ConnPtr>>(context::ContextPtr, conn::ConnPtr)>;

// Turns `c`, an established stream to a TLSMirror server, into a hidden connection, which owns
// `c` on success. `ctx` bounds the handshake only. A handshake failure is "tlsmirror: carrier
// handshake failed: " and its reason. After the handshake the camouflage session is read and
// discarded until it ends, so the real session keeps flowing.
conn::Task<Result<std::shared_ptr<HiddenConn>>> Dial(context::ContextPtr ctx, conn::ConnPtr c,
                                                     Config config, CarrierHandshake handshake);

}  // namespace tarsel::transport::tlsmirror
