#pragma once
// A controller without a secret on a TCP or TLS endpoint is reachable by every web page the
// user opens: a page can rebind its own name to 127.0.0.1 (its requests then carry its own
// Host), and it can send cross-origin requests that need no preflight (a text/plain POST, a
// WebSocket). Such an endpoint serves only requests that name a loopback host and carry no
// Origin of another site; the local socket and the pipe are out of a browser's reach.
#include <string_view>

#include "hub/route/cors.h"
#include "hub/route/request.h"

namespace tarsel::hub::route {

// "127.0.0.1", "[::1]" or "localhost" (any letter case), each with or without ":port".
bool IsLoopbackHost(std::string_view host);
// "http://" or "https://" followed by a loopback host.
bool IsLoopbackOrigin(std::string_view origin);

// Whether a request to an endpoint without a secret may be served: its host is a loopback
// host, and it has no Origin, a loopback origin or one the user listed in the CORS settings
// (a "*" lists none while there is no secret).
bool FromThisMachine(const Request& r, const CorsPolicy& cors);

}  // namespace tarsel::hub::route
