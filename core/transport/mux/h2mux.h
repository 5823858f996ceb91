#pragma once
// h2mux: after the session request (and the padding layer) the carrier speaks HTTP/2 by prior
// knowledge, and every inner stream is one CONNECT request: the request body carries the
// client's bytes, the response body the server's (an HTTP/2 tunnel, RFC 9113 8.5). The stream
// request and status of the multiplex convention then travel inside it as on smux streams.
#include <functional>
#include <memory>

#include "transport/mux/carrier.h"

namespace tarsel::transport::mux {

// The client side over a carrier that just sent its session request.
Result<std::shared_ptr<Carrier>> StartH2muxClient(conn::ConnPtr carrier);

// Serves the carrier's CONNECT streams until it ends, handing each to `serve` (which owns it
// from then on; the stream lives until it is closed). Anything else is answered with 400.
conn::Task<Error> ServeH2mux(conn::ConnPtr carrier,
                             std::function<conn::Task<void>(conn::ConnPtr stream)> serve);

}  // namespace tarsel::transport::mux
