#pragma once
// The XHTTP server: an HTTP handler that joins the requests of each session (the upload posts
// or stream, and the download) into one tunnel connection and hands it to the listener.
//
// Sessions are bounded: a request with valid padding is all it takes to open one, so the
// number of sessions per listener, of sessions still waiting for their download per source
// address, and the bytes a session holds out of order have limits; requests beyond them get
// 503. A session whose download has come is not counted for its source: one client keeps a
// tunnel per proxied connection, and a front such as nginx is one source for all its clients.
#include <chrono>
#include <cstdint>
#include <functional>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/http2/handler.h"
#include "transport/xhttp/config.h"

namespace tarsel::transport::xhttp {

struct ServerLimits {
  size_t max_sessions = 1024;
  // Sessions of one source address still waiting for their download.
  size_t max_sessions_per_source = 64;
  int64_t max_buffered_bytes = 8 << 20;
  // How long a session waits for its download request.
  std::chrono::steady_clock::duration session_wait = std::chrono::seconds(30);
};

// Serves one tunnel. It may return at once and serve the connection on its own; the request
// lasts until the connection is closed.
using ConnHandler = std::function<common::net::conn::Task<void>(common::net::conn::ConnPtr)>;

// Fails with the normalisation errors of x-padding-bytes, sc-max-each-post-bytes,
// sc-stream-up-server-secs and sc-max-buffered-posts.
Result<component::http2::Handler> NewServerHandler(const Config& config, ConnHandler handler,
                                                   component::http2::Handler fallback = {},
                                                   ServerLimits limits = {});

// Hosts compared without letter case and port.
bool equalHost(const std::string& a, const std::string& b);

}  // namespace tarsel::transport::xhttp
